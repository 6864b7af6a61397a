// Paths::size() against `du -s --block-size=1` on the same generated tree
// (20,000 files of mixed sizes in 200 folders). The byte counts must agree once
// du's own count of the folders is taken off, since Paths::size() counts files only.
// Usage: folder_size_bench SCRATCH_DIR [ROUNDS]. Prints the time ratio du / ours (above 1: faster than du).
#include "BenchKit.h"

#include "support/Paths.h"
#include "support/ProcessKeeper.h"

#include <QCoreApplication>
#include <QProcess>

#include <sys/stat.h>

using BenchKit::seconds;

// Builds the tree, adds up the blocks of its folders, then times du and Paths::size() on it by
// turns. The byte counts are compared before anything is printed, so a ratio appears only when
// both agreed on the files' bytes.
int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: folder_size_bench SCRATCH_DIR [ROUNDS]\n");
        return 2;
    }
    const QString tree = args.at(1) + QStringLiteral("/size-tree");
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 5;
    constexpr int folders = 200;
    constexpr int perFolder = 100;

    // lstat reports st_blocks in units of 512 bytes whatever the file system's block size, so this
    // is allocated space, as du counts it, not the apparent size.
    qint64 folderBytes = 0;
    const auto countFolder = [&folderBytes](const QString &path) {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
            folderBytes += static_cast<qint64>(info.st_blocks) * 512;
    };
    QDir().mkpath(tree);
    for (int f = 0; f < folders; ++f) {
        const QString folder = tree + QStringLiteral("/folder%1").arg(f);
        QDir().mkpath(folder);
        // The remainder gives nine sizes from 0 to 12,000 bytes, empty files included. File 5 of
        // folder 2 has 205 % 9 = 7, so 10,500 bytes.
        for (int i = 0; i < perFolder; ++i)
            BenchKit::writeFile(folder + QStringLiteral("/file%1.bin").arg(i), QByteArray((f * perFolder + i) % 9 * 1500, 'x'));
    }
    // Counted only once the files exist, because a folder's own blocks can grow with its entries.
    // The root counts too, as du includes it: 201 folders in all.
    countFolder(tree);
    for (int f = 0; f < folders; ++f)
        countFolder(tree + QStringLiteral("/folder%1").arg(f));

    // Larger than any real time, so the first round replaces both and qMin then keeps the fastest.
    double ours = 1e300;
    double reference = 1e300;
    qint64 ourBytes = 0;
    qint64 duBytes = 0;
    (void)Paths::size(tree); // both run on a warm cache
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        QProcess du;
        du.start(QStringLiteral("du"), {QStringLiteral("-s"), QStringLiteral("--block-size=1"), tree});
        if (!du.waitForFinished(-1) || du.exitCode() != 0) {
            std::fprintf(stderr, "du failed\n");
            return 1;
        }
        // Includes starting the du process and waiting for its exit, but not reading its answer.
        reference = qMin(reference, seconds(timer));
        // du prints the total, a tab and the path, so the first field is the number.
        duBytes = du.readAllStandardOutput().split('\t').value(0).toLongLong();

        timer.restart();
        ourBytes = Paths::size(tree);
        ours = qMin(ours, seconds(timer));
    }
    Paths::removeQuietly(tree);

    const qint64 duFileBytes = duBytes - folderBytes;
    if (ourBytes != duFileBytes) {
        std::fprintf(stderr, "folder size: byte counts differ: Paths::size %lld, du %lld minus folders %lld = %lld\n",
                     static_cast<long long>(ourBytes), static_cast<long long>(duBytes),
                     static_cast<long long>(folderBytes), static_cast<long long>(duFileBytes));
        return 1;
    }
    const double ratio = reference / ours;
    std::printf("folder size: Paths::size %.1f ms, du -s %.1f ms, ratio %.2f; "
                "%d files, %lld bytes, same as du\n",
                ours * 1e3, reference * 1e3, ratio, folders * perFolder,
                static_cast<long long>(ourBytes));
    return 0;
}
