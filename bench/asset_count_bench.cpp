// ImportChecker::missingCount() on a generated project of 20,000 imported PNG
// assets (with their sidecars and targets) against `find DIR -type f` listing
// the same files into /dev/null. Usage: asset_count_bench SCRATCH_DIR [ROUNDS].
// Prints the time ratio find / ours; the count also reads every sidecar and
// looks up its target, which find does not.
#include "BenchKit.h"

#include "project/ImportChecker.h"
#include "support/Paths.h"
#include "support/ProcessKeeper.h"

#include <QCoreApplication>
#include <QProcess>

using BenchKit::seconds;

int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: asset_count_bench SCRATCH_DIR [ROUNDS]\n");
        return 2;
    }
    const QString project = args.at(1) + QStringLiteral("/asset-project");
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 5;
    constexpr int folders = 200;
    constexpr int perFolder = 100;
    BenchKit::writeImportedProject(project, folders, perFolder);

    double ours = 1e300;
    double reference = 1e300;
    int missing = -1;
    (void)ImportChecker::missingCount(project); // both run on a warm cache
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {project, QStringLiteral("-type"), QStringLiteral("f")});
        if (!find.waitForFinished(-1) || find.exitCode() != 0) {
            std::fprintf(stderr, "find failed\n");
            return 1;
        }
        reference = qMin(reference, seconds(timer));

        timer.restart();
        missing = ImportChecker::missingCount(project);
        ours = qMin(ours, seconds(timer));
    }
    Paths::removeQuietly(project);

    if (missing != 0) {
        std::fprintf(stderr, "asset count: %d assets reported missing, expected 0\n", missing);
        return 1;
    }
    const double ratio = reference / ours;
    std::printf("asset count: ImportChecker::missingCount %.1f ms, find -type f %.1f ms, ratio %.2f; "
                "%d assets\n",
                ours * 1e3, reference * 1e3, ratio, folders * perFolder);
    return 0;
}
