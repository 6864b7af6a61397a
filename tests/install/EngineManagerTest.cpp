/*
 * Exercises how the engine is named, checked, downloaded, unpacked and found again, against a
 * local HTTP server and scratch folders. The first tests cover names, checksum lists and hashing
 * on their own. The install tests publish a zip and its checksum list under the release path, run
 * install, then compare the error or program path with the log lines, the request counts and what
 * is left on disk. Many of them put an old engine in place first and check that a failure left it
 * whole. Environment variables such as LANTERNVALE_CODE_HOST hold for the whole process, so a test
 * that sets one also unsets it.
 */
#include "install/CodeHost.h"
#include "install/EngineManager.h"
#include "install/FileDownloader.h"
#include "install/NetworkError.h"
#include "support/AppError.h"
#include "support/CancelToken.h"
#include "support/Paths.h"
#include "support/PlatformError.h"

#include "install/InstallTestKit.h"
#include "testlib/TestHttpServer.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using InstallTest::entries;
using InstallTest::thrown;

namespace {

const QString releasePath = QStringLiteral("/godotengine/godot/releases/download/3.5.3-stable/");
const QString plainArchive = QStringLiteral("Godot_v3.5.3-stable_x11.64.zip");
// The C# archive is spelled x11_64 where the plain one has x11.64, while the program inside it is
// spelled x11.64 again. Adding "_mono" to the plain name therefore gives a wrong address.
const QString monoArchive = QStringLiteral("Godot_v3.5.3-stable_mono_x11_64.zip");

QString sha512Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex());
}

// A file that cannot be opened gives an empty array, the same as an empty file, so compare the
// result with bytes that are not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(EngineNamesTest, EachVariantHasItsOwnNamesButOneReleasePath)
{
    // The slash at the end of the address must not be doubled: releasePath starts with one, and
    // the URL expected below has a single slash after 8123.
    qputenv("LANTERNVALE_CODE_HOST", "http://127.0.0.1:8123/");
    const EngineManager plain(false);
    const EngineManager mono(true);
    EXPECT_EQ(plain.tag(), QStringLiteral("3.5.3-stable"));
    EXPECT_EQ(mono.tag(), QStringLiteral("3.5.3-stable-mono"));
    EXPECT_EQ(plain.archiveName(), plainArchive);
    EXPECT_EQ(mono.archiveName(), monoArchive);
    EXPECT_EQ(mono.folder(), Paths::root() + QStringLiteral("/Engine/3.5.3-stable-mono"));
    EXPECT_EQ(plain.markerFile(), Paths::root() + QStringLiteral("/Game/.setup-v2-3.5.3-stable"));
    EXPECT_EQ(mono.markerFile(), Paths::root() + QStringLiteral("/Game/.setup-v2-3.5.3-stable-mono"));
    EXPECT_EQ(EngineManager::releaseURL(monoArchive).toString(), QStringLiteral("http://127.0.0.1:8123") + releasePath + monoArchive);
    // The variable is read anew for each address, so unsetting it brings the GitHub default back
    // at once, even with engine managers already built.
    qunsetenv("LANTERNVALE_CODE_HOST");
    EXPECT_EQ(EngineManager::releaseURL(QStringLiteral("SHA512-SUMS.txt")).toString(),
              QStringLiteral("https://github.com") + releasePath + QStringLiteral("SHA512-SUMS.txt"));
    // Only http and https with a host; a host and port alone would read as a scheme.
    for (const char *bad : {"http://bad host", "localhost:8123", "mirror.example:8123", "127.0.0.1:8123", "ftp://mirror.example",
                            "file:///srv/releases", "http:///no-host"}) {
        SCOPED_TRACE(bad);
        qputenv("LANTERNVALE_CODE_HOST", bad);
        // The same bad address shows in two ways: CodeHost::url gives an empty QUrl, while
        // releaseURL throws an AppError with a text for the user.
        EXPECT_TRUE(CodeHost::url(QStringLiteral("/a")).isEmpty());
        try {
            (void)EngineManager::releaseURL(plainArchive);
            ADD_FAILURE() << "an invalid address was accepted";
        } catch (const AppError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid engine URL."));
        }
    }
    qputenv("LANTERNVALE_CODE_HOST", "HTTPS://mirror.example:8443//");
    EXPECT_EQ(EngineManager::releaseURL(plainArchive).toString(), QStringLiteral("https://mirror.example:8443") + releasePath + plainArchive);
    qunsetenv("LANTERNVALE_CODE_HOST");
}

TEST(ChecksumListTest, FindsTheOneExactMatch)
{
    // SHA-512 gives 64 bytes, hence 128 hex digits.
    const QString sum(128, QLatin1Char('a'));
    struct Row
    {
        const char *name;
        QString list;
        QString archive;
        std::optional<QString> expected;
    };
    // Together the rows fix the matching rule. The first word is the sum; the rest, without the
    // blanks and asterisks at its ends, is the name, which must equal the archive's in full and in
    // letter case. So "**name*" after the sum matches, while "x*name" keeps its x and does not.
    // The sum comes back in lower case, and its length is not judged here: "ABCDEF0123" is
    // returned as "abcdef0123".
    const Row rows[] = {
        {"two spaces", QStringLiteral("%1  %2\n").arg(sum, plainArchive), plainArchive, sum},
        {"one space, no final line feed", QStringLiteral("%1 %2").arg(sum, plainArchive), plainArchive, sum},
        {"tab and padding", QStringLiteral("  %1\t \t%2  \n").arg(sum, plainArchive), plainArchive, sum},
        {"binary-mode asterisk", QStringLiteral("%1 *%2\n").arg(sum, plainArchive), plainArchive, sum},
        {"asterisks at both ends", QStringLiteral("%1 **%2*\n").arg(sum, plainArchive), plainArchive, sum},
        {"upper-case hex", QStringLiteral("ABCDEF0123 %1\n").arg(plainArchive), plainArchive, QStringLiteral("abcdef0123")},
        {"CR LF line ends", QStringLiteral("%1  %2\r\n%3  other.zip\r\n").arg(sum, plainArchive, QString(128, QLatin1Char('b'))), plainArchive, sum},
        {"a lone CR inside the name stays", QStringLiteral("%1  %2\r.zip\n").arg(sum, plainArchive.chopped(4)), plainArchive, std::nullopt},
        {"the same sum twice, in either case", QStringLiteral("abc1 %1\n222 %2\nABC1 *%1\n").arg(plainArchive, monoArchive), plainArchive, QStringLiteral("abc1")},
        {"another file's second sum does not count", QStringLiteral("111 %1\n222 %2\n333 %2\n").arg(plainArchive, monoArchive), plainArchive, QStringLiteral("111")},
        {"other variant only", QStringLiteral("%1  %2\n").arg(sum, monoArchive), plainArchive, std::nullopt},
        {"plain only, C# wanted", QStringLiteral("%1  %2\n").arg(sum, plainArchive), monoArchive, std::nullopt},
        {"letter case of the name counts", QStringLiteral("%1  %2\n").arg(sum, plainArchive.toLower()), plainArchive, std::nullopt},
        {"name alone, no checksum", QStringLiteral("%1\n").arg(plainArchive), plainArchive, std::nullopt},
        {"a longer name", QStringLiteral("%1  %2.asc\n").arg(sum, plainArchive), plainArchive, std::nullopt},
        {"a folder before the name", QStringLiteral("%1  old/%2\n").arg(sum, plainArchive), plainArchive, std::nullopt},
        {"a prefix glued to the name", QStringLiteral("%1  x%2\n").arg(sum, plainArchive), plainArchive, std::nullopt},
        {"a word and a blank before the name", QStringLiteral("%1  not %2\n").arg(sum, plainArchive), plainArchive, std::nullopt},
        {"a prefix before the asterisk", QStringLiteral("%1  x*%2\n").arg(sum, plainArchive), plainArchive, std::nullopt},
        {"empty list", QString(), plainArchive, std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(EngineManager::expectedChecksum(row.list, row.archive), row.expected) << row.name;

    // Two different sums for the archive: whichever line is wrong, one would fail the file.
    for (const QString &list : {QStringLiteral("111 %1\n333 %1\n").arg(plainArchive), QStringLiteral("111 %1\n222 %2\n111 %1\n333 *%1\n").arg(plainArchive, monoArchive)}) {
        // In the second list the repeated 111 agrees with itself and 222 belongs to the other
        // archive; only the last line conflicts. The search must therefore read the list to its
        // end instead of returning the first match.
        try {
            (void)EngineManager::expectedChecksum(list, plainArchive);
            ADD_FAILURE() << "accepted: " << list.toStdString();
        } catch (const AppError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("The checksum list gives two different checksums for Godot_v3.5.3-stable_x11.64.zip, so the engine was not downloaded."));
        }
    }
}

TEST(Sha512Test, HashesWholeFilesAcrossBlockBoundaries)
{
    const QString dir = TestSupport::scratchDir();
    // 9 MiB and 3 bytes is no multiple of a block size that is a power of two from 4 up, so the
    // last block is a short one.
    QByteArray big(9 * 1024 * 1024 + 3, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes, which would make all large blocks equal. The slowly
    // growing i / 4099 makes them differ, so a block hashed twice or out of order changes the sum.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 4099);
    // The sizes cover no data, a few bytes, exactly 4 MiB and a file with a short end. Each round
    // overwrites the same file, so the large one is left there for the cancel check below.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("abc"), QByteArray(4 * 1024 * 1024, 'z'), big}) {
        const QString file = TestSupport::writeFile(dir + QStringLiteral("/f"), bytes);
        EXPECT_EQ(EngineManager::sha512(file), sha512Hex(bytes)) << bytes.size();
    }
    // This sum is written out in full, so the check does not rest on sha512Hex, which would share
    // any mistake made through QCryptographicHash.
    EXPECT_EQ(EngineManager::sha512(TestSupport::writeFile(dir + QStringLiteral("/abc"), "abc")),
              QStringLiteral("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                             "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"));
    EXPECT_THROW((void)EngineManager::sha512(dir + QStringLiteral("/missing")), PlatformError);

    // A token cancelled before the call must be noticed too: the hash throws instead of returning
    // a sum for the 9 MiB file.
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_THROW((void)EngineManager::sha512(dir + QStringLiteral("/f"), cancelled), CancelledError);
}

// The file is a pipe the test writes, so "before the whole file was read" is
// plain to see: the hash must end while the writing end is still open.
TEST(Sha512Test, ACancelWhileBlocksAreHashedEndsTheHashBeforeTheEnd)
{
    const QString fifo = TestSupport::scratchDir() + QStringLiteral("/engine.zip");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << std::strerror(errno);
    CancelToken cancel;
    enum Outcome { Running, Hashed, Cancelled, Failed };
    // The hashing thread writes this while the test thread polls it, hence the atomic.
    std::atomic<Outcome> outcome{Running};
    // Opening a pipe for reading waits until someone opens it for writing, and the other way
    // round. With both on one thread the first open would never return.
    std::thread hasher([&] {
        try {
            (void)EngineManager::sha512(fifo, cancel);
            outcome = Hashed;
        } catch (const CancelledError &) {
            outcome = Cancelled;
        } catch (...) {
            outcome = Failed;
        }
    });
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
    if (writer < 0) {
        ADD_FAILURE() << std::strerror(errno);
        hasher.detach();
        return;
    }
    // The reader may be gone by the last write; that write then fails instead of killing the test.
    struct sigaction ignore{};
    struct sigaction saved{};
    // The signal's handling is shared by the whole process, so the old setting is kept in saved
    // and put back once the hasher has been joined.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved);
    // A write may be interrupted by a signal or take only part of the bytes, so the loop carries
    // on from done. False means the write failed, for instance because the reader has closed its
    // end.
    const auto writeAll = [writer](const QByteArray &bytes) {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(writer, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    };
    // Over two blocks' worth taken in before the cancel, and more to come after it.
    const QByteArray megabyte(1 << 20, 'e');
    bool written = true;
    // A Linux pipe holds 64 KiB by default, so once 9 MiB are written the hasher must have taken
    // at least 9216 - 64 = 9152 KiB. That proves it was well under way before the cancel, without
    // any sleep.
    for (int i = 0; i < 9 && written; ++i)
        written = writeAll(megabyte);
    EXPECT_TRUE(written);
    cancel.cancel();
    // The hasher may be waiting inside a read, where it cannot look at the token; these bytes wake
    // it. The result is ignored because the reader may have gone already.
    writeAll(megabyte.left(4096));
    // This wait has to come before the close. Closing the pipe gives the hasher its end of file,
    // and it could then finish for that reason and not because of the cancel.
    const bool ended = TestSupport::waitFor([&] { return outcome != Running; }, 30s);
    ::close(writer);
    // With the writing end closed, a hasher that missed the cancel reaches the end of the file, so
    // the join returns even when the wait above ran out.
    hasher.join();
    ::sigaction(SIGPIPE, &saved, nullptr);
    EXPECT_TRUE(ended) << "the hash waited for the rest of the file after the cancel";
    EXPECT_EQ(outcome, Cancelled);
}

// Adds to ServedTest, which brings the server, session, downloader and log, the means to publish a
// made-up release and to prove that an older engine survived.
class EngineInstallTest : public InstallTest::ServedTest
{
protected:
    // A zip laid out like the official release: the program at the top, or for C#
    // inside one folder next to GodotSharp/. The program is not executable in the archive.
    QString engineZip(bool mono, const QByteArray &script = "echo engine\n")
    {
        const QString source = TestSupport::scratchDir();
        if (mono) {
            const QString top = source + QStringLiteral("/Godot_v3.5.3-stable_mono_x11_64");
            // The script text tells the builds apart: comparing the installed program's bytes
            // shows whether the new engine or the old one is in place.
            TestSupport::writeFile(top + QStringLiteral("/Godot_v3.5.3-stable_mono_x11.64"), "#!/bin/sh\n" + script);
            TestSupport::writeFile(top + QStringLiteral("/GodotSharp/Api/GodotSharp.dll"), "dll");
        } else {
            TestSupport::writeFile(source + QStringLiteral("/Godot_v3.5.3-stable_x11.64"), "#!/bin/sh\n" + script);
        }
        return InstallTest::makeZip(source, TestSupport::scratchDir() + QStringLiteral("/engine.zip"));
    }

    // The list starts with a line for a Windows archive, so the wanted entry is not the first.
    // listedSum is pasted in as it is and never compared with the zip, which lets a caller list a
    // wrong sum or even whole extra lines.
    void serveRelease(const QString &archiveName, const QString &zip, const QString &listedSum, const QString &lineEnd = QStringLiteral("\n"))
    {
        server.serve(releasePath + QStringLiteral("SHA512-SUMS.txt"),
                     TestHttpServer::Response::withBody(
                         QStringLiteral("0000  Godot_v3.5.3-stable_win64.exe.zip%3%1  %2%3").arg(listedSum, archiveName, lineEnd).toUtf8()));
        server.serve(releasePath + archiveName, TestHttpServer::Response::fromFile(zip));
    }
    void serveRelease(const QString &archiveName, const QString &zip) { serveRelease(archiveName, zip, sha512Hex(readAll(zip))); }

    // A previously installed plain engine that a failed install must leave alone.
    void installOldEngine()
    {
        // writeScript puts the "#!/bin/sh" line before this text, which is why
        // expectOldEngineUntouched compares with both lines.
        TestSupport::writeScript(EngineManager(false).folder() + QStringLiteral("/Godot_v3.5.3-stable_x11.64"), "echo old\n");
    }
    void expectOldEngineUntouched()
    {
        EXPECT_EQ(readAll(EngineManager(false).folder() + QStringLiteral("/Godot_v3.5.3-stable_x11.64")), QByteArray("#!/bin/sh\necho old\n"));
        // The listing also catches a half-installed engine, or an old one moved aside, left next
        // to the engine's folder.
        EXPECT_EQ(entries(Paths::engineFolder()), QStringList{QStringLiteral("3.5.3-stable")});
    }

};

TEST_F(EngineInstallTest, InstallsEachVariantVerifiedAndExecutable)
{
    // The plain round has to replace this engine, while the C# round installs next to what the
    // plain round left.
    installOldEngine();
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "C#" : "plain");
        const EngineManager engine(mono);
        // The C# list with CR LF line ends, as a list written on Windows has, and
        // its line twice (once in upper case): the same sum, so no conflict.
        const QString zip = engineZip(mono, "echo new\n");
        const QString sum = sha512Hex(readAll(zip));
        // With sum s and archive name n, the list becomes the Windows line, then "s  n", then the
        // same with s in upper case. serveRelease adds the blanks and the name only after the last
        // sum, so the first of the two lines has to bring its own.
        if (mono)
            serveRelease(engine.archiveName(), zip, sum + QStringLiteral("  ") + engine.archiveName() + QStringLiteral("\r\n") + sum.toUpper(), QStringLiteral("\r\n"));
        else
            serveRelease(engine.archiveName(), zip, sum);
        log.lines->clear();
        // Each round has its own downloader, so nothing carries over from the download before.
        FileDownloader fresh(session, [](const DownloadProgress &) {});

        const QString program = TestSupport::run(engine.install(session, fresh, log.sink()));

        // The C# archive keeps its top folder when it is unpacked, so its program lies one level
        // deeper than the plain one.
        const QString expected = mono ? engine.folder() + QStringLiteral("/Godot_v3.5.3-stable_mono_x11_64/Godot_v3.5.3-stable_mono_x11.64")
                                      : engine.folder() + QStringLiteral("/Godot_v3.5.3-stable_x11.64");
        EXPECT_EQ(program, expected);
        EXPECT_EQ(engine.executable(), expected);
        EXPECT_EQ(readAll(program), QByteArray("#!/bin/sh\necho new\n"));
        // The archive holds the program without this permission, so it can only come from install
        // itself.
        EXPECT_TRUE(QFileInfo(program).permissions() & QFile::ExeOwner);
        // The whole log is compared, in order: "Checksum OK." has to come before the program is
        // made executable.
        EXPECT_EQ(*log.lines, (QStringList{
                                  QStringLiteral("Reading the official checksum list (SHA512-SUMS.txt)\u2026"),
                                  QStringLiteral("Downloading ") + engine.archiveName() + QStringLiteral(" from godotengine/godot releases\u2026"),
                                  QStringLiteral("Checking the download against the official SHA-512 checksum\u2026"),
                                  QStringLiteral("Checksum OK."),
                                  QStringLiteral("Marking the engine program as executable. It was just verified against Godot's published checksum."),
                              }));
    }
    // Each variant has a folder named after its tag, so one never overwrites the other, and
    // nothing else stays behind.
    EXPECT_EQ(entries(Paths::engineFolder()), (QStringList{QStringLiteral("3.5.3-stable"), QStringLiteral("3.5.3-stable-mono")}));
}

TEST_F(EngineInstallTest, BehindAProxyOnlyTheListAndTheArchiveAreAsked)
{
    TestHttpServer proxy;
    const QString zip = engineZip(false);
    serveRelease(plainArchive, zip);
    qputenv("http_proxy", proxy.address().toUtf8());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");

    const QString program = TestSupport::run(EngineManager(false).install(session, downloader, log.sink()));
    qunsetenv("http_proxy");

    EXPECT_EQ(readAll(program), QByteArray("#!/bin/sh\necho engine\n"));
    // The comparison is exact and in order: the list first, then the archive, and no third request
    // such as a probe of the host.
    EXPECT_EQ(proxy.proxiedRequests(), (QList<QUrl>{server.url(releasePath + QStringLiteral("SHA512-SUMS.txt")), server.url(releasePath + plainArchive)}));
}

// Install must finish its checks and the unpacking before it touches the installed engine. The
// rows break it at one stage after another: reading the list, finding the entry, downloading,
// comparing the sum, unzipping.
TEST_F(EngineInstallTest, FailuresBeforeTheSwapLeaveTheInstalledEngineAlone)
{
    const QString zip = engineZip(false);
    const QString sum = sha512Hex(readAll(zip));
    const QString notAZip = TestSupport::writeFile(TestSupport::scratchDir() + QStringLiteral("/bad.zip"), "not a zip");
    const QString listPath = releasePath + QStringLiteral("SHA512-SUMS.txt");
    struct Row
    {
        const char *name;
        QString list;    // the checksum list's body; empty = answered 404
        QString archive; // the file served as the archive; empty = answered 404
        QString message;
        bool downloaded; // the archive was requested
        bool verified;   // the checksum matched, so unpacking was tried
    };
    // The two flags of a row tell how far install got. A row with false, false ended at the list,
    // true, false ended at the download or its checksum, and only the archive that is no zip
    // passes the checksum and gets as far as unzip.
    const Row rows[] = {
        {"list missing", QString(), zip, QStringLiteral("Could not read the engine checksum list (HTTP 404)."), false, false},
        {"no entry", QStringLiteral("%1  %2\n").arg(sum, monoArchive), zip,
         QStringLiteral("The checksum list has no entry for Godot_v3.5.3-stable_x11.64.zip."), false, false},
        {"only a folder's copy listed", QStringLiteral("%1  old/%2\n").arg(sum, plainArchive), zip,
         QStringLiteral("The checksum list has no entry for Godot_v3.5.3-stable_x11.64.zip."), false, false},
        {"archive missing", QStringLiteral("%1  %2\n").arg(sum, plainArchive), QString(),
         QStringLiteral("The server answered with HTTP 404 for ") + server.url(releasePath + plainArchive).toString() + QLatin1Char('.'), true, false},
        {"wrong checksum", QStringLiteral("%1  %2\n").arg(QString(128, QLatin1Char('0')), plainArchive), zip,
         QStringLiteral("The engine download did not match its official checksum, so it was discarded."), true, false},
        {"wrong only in the last digit", QStringLiteral("%1  %2\n").arg(sum.chopped(1) + (sum.endsWith(QLatin1Char('0')) ? QLatin1Char('1') : QLatin1Char('0')), plainArchive), zip,
         QStringLiteral("The engine download did not match its official checksum, so it was discarded."), true, false},
        {"only the first half of the checksum", QStringLiteral("%1  %2\n").arg(sum.left(64), plainArchive), zip,
         QStringLiteral("The engine download did not match its official checksum, so it was discarded."), true, false},
        {"the checksum with more digits after it", QStringLiteral("%1  %2\n").arg(sum + QStringLiteral("00"), plainArchive), zip,
         QStringLiteral("The engine download did not match its official checksum, so it was discarded."), true, false},
        {"a wrong line before the right one", QStringLiteral("%1  %2\n%3  %2\n").arg(QString(128, QLatin1Char('0')), plainArchive, sum), zip,
         QStringLiteral("The checksum list gives two different checksums for Godot_v3.5.3-stable_x11.64.zip, so the engine was not downloaded."), false, false},
        {"a wrong line after the right one", QStringLiteral("%1  %2\n%3 *%2\n").arg(sum, plainArchive, QString(128, QLatin1Char('0'))), zip,
         QStringLiteral("The checksum list gives two different checksums for Godot_v3.5.3-stable_x11.64.zip, so the engine was not downloaded."), false, false},
        {"list redirects nowhere", QString(), zip, QStringLiteral("Could not read the engine checksum list (HTTP 302)."), false, false},
        {"list larger than 1 MB", QString(1'000'001, QLatin1Char('#')), zip,
         QStringLiteral("The engine checksum list is larger than 1 MB, so it was not read."), false, false},
        {"list announced larger than 1 MB", QString(1'000'001, QLatin1Char('#')), zip,
         QStringLiteral("The engine checksum list is larger than 1 MB, so it was not read."), false, false},
        {"unpacking fails", QStringLiteral("%1  %2\n").arg(sha512Hex(readAll(notAZip)), plainArchive), notAZip,
         QStringLiteral("Unzipping failed (unzip exit code 9)."), true, true},
    };
    // One old engine serves all the rows, since none of them may change it.
    installOldEngine();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The server counts requests over the whole test, so each row is measured against the
        // count before it started.
        const int requestsBefore = server.requestCount(releasePath + plainArchive);
        TestHttpServer::Response listed = row.list.isEmpty() ? TestHttpServer::Response::withBody("", 404) : TestHttpServer::Response::withBody(row.list.toUtf8());
        // This row also has an empty list, so its answer starts as a 404; it is picked out by the
        // message it expects. Without a Location there is nothing to follow, and the 302 itself
        // becomes the error.
        if (row.message.contains(QStringLiteral("HTTP 302")))
            listed.status = 302; // and no Location
        // Both long lists have 1,000,001 characters, which is more than 1 MB only when counted in
        // decimal; 1 MiB would let them pass. One row announces that length up front and the other
        // does not, so the limit has to work both from the header and on the bytes that come in.
        if (row.list.size() > 1'000'000 && std::string_view(row.name) != "list announced larger than 1 MB")
            listed.sendLength = false; // counted as it arrives
        server.serve(listPath, listed);
        server.serve(releasePath + plainArchive,
                     row.archive.isEmpty() ? TestHttpServer::Response::withBody("", 404) : TestHttpServer::Response::fromFile(row.archive));
        log.lines->clear();
        FileDownloader fresh(session, [](const DownloadProgress &) {});

        const auto error = thrown<AppError>(EngineManager(false).install(session, fresh, log.sink()));

        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), row.message);
        // A list that is missing, too long, contradictory or without the entry must stop install
        // before the large download starts.
        EXPECT_EQ(server.requestCount(releasePath + plainArchive) - requestsBefore, row.downloaded ? 1 : 0);
        EXPECT_EQ(log.lines->contains(QStringLiteral("Checksum OK.")), row.verified);
        expectOldEngineUntouched();
        // The temporary folder with the download must go on the failing paths as well.
        EXPECT_TRUE(InstallTest::scratchLeftovers().isEmpty());
    }
}

// The one failure here that comes after the swap: the archive matches its checksum and unpacks,
// but holds no program.
TEST_F(EngineInstallTest, AnArchiveWithoutTheProgramReplacesTheEngineButFails)
{
    installOldEngine();
    const QString source = TestSupport::scratchDir();
    TestSupport::writeFile(source + QStringLiteral("/README.txt"), "no program");
    serveRelease(plainArchive, InstallTest::makeZip(source, TestSupport::scratchDir() + QStringLiteral("/engine.zip")));

    const auto error = thrown<AppError>(EngineManager(false).install(session, downloader, log.sink()));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("The engine was unpacked but its program was not found."));
    // README.txt alone shows that the new content has taken the old engine's place; the old
    // program is not brought back.
    EXPECT_EQ(entries(EngineManager(false).folder()), QStringList{QStringLiteral("README.txt")});
    EXPECT_EQ(entries(Paths::engineFolder()), QStringList{QStringLiteral("3.5.3-stable")});
    // Failing to set the permission is only logged. The error that the caller gets comes from the
    // later search for the program, and this log line stays as the hint to the cause.
    EXPECT_TRUE(log.lines->last().startsWith(QStringLiteral("Could not mark the engine program as executable (")));
    EXPECT_TRUE(log.lines->last().endsWith(QStringLiteral("); starting it may fail.")));
}

TEST_F(EngineInstallTest, NetworkFailuresOfTheListAndTheArchive)
{
    installOldEngine();
    const QString zip = engineZip(false);

    // A silent checksum server times out, and is not mistaken for a cancel.
    TestHttpServer::Response mute = TestHttpServer::Response::withBody("never");
    // The delay is far longer than the 300 ms allowed below, so only the timeout can end the
    // request.
    mute.headerDelay = std::chrono::hours(1);
    server.serve(releasePath + QStringLiteral("SHA512-SUMS.txt"), mute);
    const EngineManager impatient(false, {.checksumListTimeout = 300ms, .cpuArchitecture = {}});
    const auto timedOut = thrown<NetworkError>(impatient.install(session, downloader, log.sink()));
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->code(), QNetworkReply::TimeoutError);
    EXPECT_EQ(timedOut->message(), QStringLiteral("The request timed out."));
    EXPECT_FALSE(timedOut->isCancelled());

    // The list stops halfway and stays silent.
    TestHttpServer::Response stalled = TestHttpServer::Response::withBody(QStringLiteral("%1  %2\n").arg(QString(128, QLatin1Char('a')), plainArchive).toUtf8());
    // Here the headers and part of the body do arrive, so a limit on the wait for the first answer
    // alone would let this request hang.
    stalled.ending = TestHttpServer::Ending::Stall;
    server.serve(releasePath + QStringLiteral("SHA512-SUMS.txt"), stalled);
    const auto stalledOut = thrown<NetworkError>(impatient.install(session, downloader, log.sink()));
    ASSERT_TRUE(stalledOut);
    EXPECT_EQ(stalledOut->message(), QStringLiteral("The request timed out."));

    // The archive's server drops the connection, after a list that came whole.
    serveRelease(plainArchive, zip);
    TestHttpServer::Response dropped = TestHttpServer::Response::fromFile(zip);
    dropped.ending = TestHttpServer::Ending::Drop;
    server.serve(releasePath + plainArchive, dropped);
    FileDownloader fresh(session, [](const DownloadProgress &) {});
    const auto lost = thrown<NetworkError>(EngineManager(false).install(session, fresh, log.sink()));
    ASSERT_TRUE(lost);
    // A lost connection must not look like a cancel either, or the user would be told nothing
    // about it.
    EXPECT_FALSE(lost->isCancelled());

    // One check is enough for the three failures, as each of them could only have added to the
    // damage.
    expectOldEngineUntouched();
}

TEST_F(EngineInstallTest, AListRedirectedToAClosedPortNamesTheRefusal)
{
    installOldEngine();
    QTcpServer closed;
    // Port 0 lets the system choose a free port. Once the listener is closed nobody answers there,
    // so a connection is refused at once instead of timing out.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl dead(QStringLiteral("http://127.0.0.1:%1/SHA512-SUMS.txt").arg(closed.serverPort()));
    closed.close();
    server.serve(releasePath + QStringLiteral("SHA512-SUMS.txt"), TestHttpServer::Response::redirect(dead, 302));

    const auto error = thrown<NetworkError>(EngineManager(false).install(session, downloader, log.sink()));

    ASSERT_TRUE(error);
    // The error must come from the redirect's target, although the server that was asked first did
    // answer.
    EXPECT_EQ(error->code(), QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(error->message(), QStringLiteral("Connection refused"));
    EXPECT_EQ(server.requestCount(releasePath + plainArchive), 0);
    expectOldEngineUntouched();
}

// Cancels install at four points, one per row, and expects the same end each time: CancelledError,
// the old engine in place and no temporary folder.
TEST_F(EngineInstallTest, ACancelStopsEachStepAtOnceAndInstallsNothing)
{
    const QString zip = engineZip(false);
    const QString listPath = releasePath + QStringLiteral("SHA512-SUMS.txt");
    enum class Step { List, Download, Hash, AfterUnpack };
    struct Row
    {
        const char *name;
        Step step;
    };
    for (const Row row : {Row{"while the list is read", Step::List}, Row{"during the download", Step::Download},
                          Row{"while hashing", Step::Hash}, Row{"after the unpack", Step::AfterUnpack}}) {
        SCOPED_TRACE(row.name);
        installOldEngine();
        serveRelease(plainArchive, zip);
        // Requests from earlier rows are still in the server's counts, so both counts are noted
        // before this row begins.
        const int listRequests = server.requestCount(listPath);
        const int archiveRequests = server.requestCount(releasePath + plainArchive);
        CancelToken cancel;
        // Each step is slow or silent for far longer than the test may take, so only the cancel ends it.
        const EngineManager patient(false, {.checksumListTimeout = 1h, .cpuArchitecture = {}});
        QTimer watch;
        if (row.step == Step::List) {
            TestHttpServer::Response mute = TestHttpServer::Response::withBody("never");
            mute.headerDelay = 1h;
            server.serve(listPath, mute);
            // Cancels only once the server has seen the list request, so install is truly waiting
            // for the answer. The timer fires from the event loop, which turns while install
            // waits.
            watch.callOnTimeout([&] {
                if (server.requestCount(listPath) > listRequests)
                    cancel.cancel();
            });
            watch.start(10);
        }
        if (row.step == Step::Download) {
            TestHttpServer::Response slow = TestHttpServer::Response::fromFile(zip);
            // At one byte every 200 ms, five bytes arrive in a second, so the download is far from
            // done when the first progress report cancels it.
            slow.chunkSize = 1;
            slow.chunkDelay = 200ms; // a minute or more for the whole archive
            server.serve(releasePath + plainArchive, slow);
        }
        FileDownloader fresh(session, [&](const DownloadProgress &) {
            if (row.step == Step::Download)
                cancel.cancel();
        });
        // The downloader's own limit on silence could otherwise end a slow transfer first and hide
        // a cancel that does not work.
        fresh.setInactivityTimeout(1h);
        log.lines->clear();
        // The log lines serve as hooks. Install calls the sink itself, so a cancel made here takes
        // effect right before the hash starts, or right after the unpacking when the program is
        // about to be made executable.
        const auto sink = [&](const QString &line) {
            log.lines->append(line);
            if ((row.step == Step::Hash && line.startsWith(QStringLiteral("Checking the download")))
                || (row.step == Step::AfterUnpack && line.startsWith(QStringLiteral("Marking the engine program"))))
                cancel.cancel();
        };

        EXPECT_TRUE(thrown<CancelledError>(patient.install(session, fresh, sink, cancel)));

        // Only the cancel during the list comes before the archive is asked for; the other three
        // rows have made exactly one request for it.
        EXPECT_EQ(server.requestCount(releasePath + plainArchive) - archiveRequests, row.step == Step::List ? 0 : 1);
        // The sum may be reported as good only in the row that gets as far as unpacking; the other
        // three are cancelled before it has been compared.
        EXPECT_FALSE(log.lines->contains(QStringLiteral("Checksum OK.")) && row.step != Step::AfterUnpack);
        // For the cancel after the unpack this shows that the new engine is prepared outside the
        // engine folder, and that the token is looked at once more before the swap.
        expectOldEngineUntouched();
        EXPECT_TRUE(InstallTest::scratchLeftovers().isEmpty());
    }
}

TEST_F(EngineInstallTest, AReadErrorWhileHashingKeepsItsOwnText)
{
    installOldEngine();
    serveRelease(plainArchive, engineZip(false));
    // The downloaded archive turns into a folder right before it is hashed: reading it fails.
    const auto sink = [&](const QString &line) {
        log.lines->append(line);
        if (!line.startsWith(QStringLiteral("Checking the download")))
            return;
        for (const QString &scratch : InstallTest::scratchLeftovers()) {
            // scratchLeftovers gives bare folder names, so the archive's full path is put together
            // from the temp folder, that name and the archive's name.
            const QString archive = QDir::tempPath() + QLatin1Char('/') + scratch + QLatin1Char('/') + plainArchive;
            QFile::remove(archive);
            // Reading a folder fails even for root, whereas taking away the read permission would
            // not stop root.
            QDir().mkpath(archive);
        }
    };

    const auto error = thrown<PlatformError>(EngineManager(false).install(session, downloader, sink));

    ASSERT_TRUE(error);
    // The message must keep the path and the system's reason, and not turn into a report of a
    // wrong checksum.
    EXPECT_TRUE(error->message().endsWith(QLatin1Char('/') + plainArchive + QStringLiteral(": Is a directory"))) << error->message().toStdString();
    expectOldEngineUntouched();
}

TEST_F(EngineInstallTest, AnEngineLargerThan1GBIsRefusedAndTheOwnersLimitComesBack)
{
    installOldEngine();
    // A sparse file: the announced length counts, not the disk it takes.
    const QString huge = TestSupport::scratchDir() + QStringLiteral("/huge.zip");
    {
        QFile file(huge);
        // resize sets the length without writing any data, so the file claims 1.2 GB and takes up
        // almost no space where sparse files are supported.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(1'200'000'000));
    }
    // The sum is made up, because computing the real one would mean reading all 1.2 GB. It is
    // never compared: the size ends the install first.
    serveRelease(plainArchive, huge, QString(128, QLatin1Char('a')));
    // This limit lies well above 1.2 GB, so the refusal can only come from install's own limit of
    // 1 GB.
    downloader.setSizeLimit(5'000'000'000);

    const auto error = thrown<AppError>(EngineManager(false).install(session, downloader, log.sink()));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("The download of Godot_v3.5.3-stable_x11.64.zip is larger than the limit of 1 GB (the server announced 1.2 GB)."));
    // Install borrows the caller's downloader and has to put its limit back even when it leaves
    // through an exception.
    EXPECT_EQ(downloader.sizeLimit(), 5'000'000'000);
    expectOldEngineUntouched();
}

TEST_F(EngineInstallTest, AnotherProcessorIsRefusedBeforeAnyRequest)
{
    // A complete, valid release is on offer, so nothing but the processor can be the reason for
    // the refusal.
    serveRelease(plainArchive, engineZip(false));

    const EngineManager elsewhere(false, {.cpuArchitecture = QStringLiteral("arm64")});
    const auto error = thrown<AppError>(elsewhere.install(session, downloader, log.sink()));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("Godot 3.5.3 has no official build for this processor (arm64)."));
    EXPECT_EQ(server.requestCount(releasePath + QStringLiteral("SHA512-SUMS.txt")), 0);
    // The archive's download was not even begun, just as the list was not asked for.
    EXPECT_FALSE(downloader.hasTask());
}

TEST_F(EngineInstallTest, AnOldEngineThatCannotBeMovedAsideStaysWhole)
{
    installOldEngine();
    const QString old = EngineManager(false).folder();
    const QStringList before = entries(old);
    // The immutable flag keeps even root from renaming the folder, which is the step that must
    // fail here. Where the flag cannot be set, the test is skipped and not failed.
    TestSupport::LockedFolder locked(old);
    if (!locked.ok())
        GTEST_SKIP() << "needs root and a file system with the immutable flag";
    serveRelease(plainArchive, engineZip(false));

    EXPECT_TRUE(thrown<PlatformError>(EngineManager(false).install(session, downloader, log.sink())));
    // The move fails as a whole: the old files are all still there, and the next check shows that
    // the new engine was not put beside them.
    EXPECT_EQ(entries(old), before);
    EXPECT_EQ(entries(Paths::engineFolder()), QStringList{QStringLiteral("3.5.3-stable")});
}

// Tests the search for the program on hand-made folders, with no install and no server.
class ExecutableTest : public ::testing::Test
{
protected:
    // Cleared before each test as well as after it, since the search would otherwise find engines
    // that other tests left in the same root.
    void SetUp() override { Paths::removeQuietly(Paths::root()); }
    void TearDown() override { Paths::removeQuietly(Paths::root()); }
    // The content is a plain "x" because the search goes by name, place and kind of file. The full
    // path is returned so that it can be compared with what executable() gives.
    QString put(const QString &relative)
    {
        return TestSupport::writeFile(engine.folder() + QLatin1Char('/') + relative, "x");
    }
    EngineManager engine{false};
};

TEST_F(ExecutableTest, LooksTwoLevelsDownInNameOrder)
{
    EXPECT_EQ(engine.executable(), std::nullopt); // no folder at all

    put(QStringLiteral("README.txt"));
    EXPECT_EQ(engine.executable(), std::nullopt);

    // Top-level files win over anything in a sub-folder, whatever the names.
    put(QStringLiteral("AAA/Godot_inner"));
    // AAA sorts before zz_godot_top, so a single walk in name order would return the inner file;
    // the top level has to be searched completely first. The name also shows that "godot" need not
    // stand at the start.
    const QString top = put(QStringLiteral("zz_godot_top"));
    EXPECT_EQ(engine.executable(), top);
    QFile::remove(top);
    // With the top file gone, README.txt is the only one left on that level. It does not match, so
    // the search goes on into the sub-folder.
    EXPECT_EQ(engine.executable(), engine.folder() + QStringLiteral("/AAA/Godot_inner"));
}

TEST_F(ExecutableTest, PicksTheCSharpProgramBesideGodotSharp)
{
    // The engine here is the plain variant although the layout is the C# one, so the search
    // follows what is on disk and not the variant.
    const QString dir = QStringLiteral("Godot_v3.5.3-stable_mono_x11_64/");
    // Both libraries have "godot" in their names but lie four levels down, out of reach.
    // GodotSharp lies within reach and matches by name, but it is a folder and has to be passed
    // over.
    put(dir + QStringLiteral("GodotSharp/Tools/godot-tools.dll"));
    put(dir + QStringLiteral("GodotSharp/Api/Godot.dll"));
    const QString program = put(dir + QStringLiteral("Godot_v3.5.3-stable_mono_x11.64"));
    EXPECT_EQ(engine.executable(), program);
}

TEST_F(ExecutableTest, IgnoresDeeperFilesFoldersAndLinks)
{
    put(QStringLiteral("a/b/godot_three_levels_down"));
    QDir().mkpath(engine.folder() + QStringLiteral("/godot_folder"));
    const QString outside = TestSupport::writeFile(TestSupport::scratchDir() + QStringLiteral("/target"), "elsewhere");
    // The link has a matching name and leads to an ordinary file, so only the check for links can
    // rule it out.
    ASSERT_TRUE(QFile::link(outside, engine.folder() + QStringLiteral("/godot_link")));
    EXPECT_EQ(engine.executable(), std::nullopt);

    // The letter case of the name does not matter, and between two sub-folders the name decides: b
    // comes before c, so GODOT.x86_64 wins over the plainer godot.
    const QString lower = put(QStringLiteral("b/GODOT.x86_64"));
    put(QStringLiteral("c/godot"));
    EXPECT_EQ(engine.executable(), lower);
}

} // namespace
