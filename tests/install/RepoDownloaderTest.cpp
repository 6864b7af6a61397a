#include "install/FileDownloader.h"
#include "install/NetworkSession.h"
#include "support/CancelToken.h"
#include "install/RepoDownloader.h"
#include "support/AppError.h"
#include "support/Paths.h"
#include "support/PlatformError.h"

#include "install/InstallTestKit.h"
#include "testlib/TestHttpServer.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>

using namespace std::chrono_literals;
using InstallTest::entries;
using InstallTest::thrown;

namespace {

const QString archivePath = QStringLiteral("/brightforge-demos/cliffline-demo/archive/refs/heads/master.zip");

class RepoDownloaderTest : public InstallTest::ServedTest
{
protected:
    // A zip whose top folder holds files (path relative to the top folder -> contents).
    QString gameZip(const QList<QPair<QString, QByteArray>> &files)
    {
        const QString source = TestSupport::scratchDir();
        for (const auto &[path, bytes] : files)
            TestSupport::writeFile(source + QStringLiteral("/cliffline-demo-master/") + path, bytes);
        return InstallTest::makeZip(source, TestSupport::scratchDir() + QStringLiteral("/master.zip"));
    }

    void serveArchive(const QString &zip) { server.serve(archivePath, TestHttpServer::Response::fromFile(zip)); }

    // An installed game with a setup marker, and a leftover unpack folder of an interrupted run.
    void installOldGame()
    {
        TestSupport::writeFile(Paths::gameFolder() + QStringLiteral("/old/project.godot"), "config_version=4\n");
        TestSupport::writeFile(Paths::gameFolder() + QStringLiteral("/.setup-v2-3.5.3-stable"), "");
        TestSupport::writeFile(Paths::root() + QStringLiteral("/Game.new-LEFTOVER/file"), "from an earlier run");
    }

    // The old game as installOldGame() left it, and no unpack folder of this run.
    void expectOldGameUntouched()
    {
        EXPECT_TRUE(QFile::exists(Paths::gameFolder() + QStringLiteral("/old/project.godot")));
        EXPECT_TRUE(QFile::exists(Paths::gameFolder() + QStringLiteral("/.setup-v2-3.5.3-stable")));
        EXPECT_EQ(entries(Paths::root()), (QStringList{QStringLiteral("Game"), QStringLiteral("Game.new-LEFTOVER")}));
    }

};

TEST_F(RepoDownloaderTest, ArchiveUrlUsesTheCodeHost)
{
    EXPECT_EQ(RepoDownloader::zipURL(), server.url(archivePath));
    qputenv("LANTERNVALE_CODE_HOST", "http://mirror.example:8123//");
    EXPECT_EQ(RepoDownloader::zipURL().toString(), QStringLiteral("http://mirror.example:8123") + archivePath);
    qunsetenv("LANTERNVALE_CODE_HOST");
    EXPECT_EQ(RepoDownloader::zipURL().toString(), QStringLiteral("https://github.com") + archivePath);
    qputenv("LANTERNVALE_CODE_HOST", "http://bad host");
    const auto error = thrown<AppError>([]() -> QCoro::Task<QUrl> { co_return RepoDownloader::zipURL(); }());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("Invalid game URL."));
}

TEST_F(RepoDownloaderTest, ReplacesTheInstalledGameAndReturnsTheProjectFolder)
{
    installOldGame();
    serveArchive(gameZip({{QStringLiteral("project.godot"), "config_version=4\n"}, {QStringLiteral("README.md"), "# Cliffline\n"}}));

    const QString project = TestSupport::run(RepoDownloader::fetch(downloader, log.sink()));

    const QString expected = Paths::gameFolder() + QStringLiteral("/cliffline-demo-master");
    EXPECT_EQ(project, expected);
    EXPECT_TRUE(QFile::exists(expected + QStringLiteral("/project.godot")));
    EXPECT_FALSE(QFile::exists(Paths::gameFolder() + QStringLiteral("/old")));
    EXPECT_FALSE(QFile::exists(Paths::gameFolder() + QStringLiteral("/.setup-v2-3.5.3-stable"))); // went with the old folder
    EXPECT_EQ(entries(Paths::root()), (QStringList{QStringLiteral("Game"), QStringLiteral("Game.new-LEFTOVER")}));
    EXPECT_EQ(*log.lines, (QStringList{QStringLiteral("Downloading the game source from GitHub (branch master)\u2026"),
                                       QStringLiteral("Unpacking the game with unzip\u2026"), QStringLiteral("Game ready at ") + expected}));
}

TEST_F(RepoDownloaderTest, AFirstInstallCreatesTheGameFolder)
{
    serveArchive(gameZip({{QStringLiteral("project.godot"), "config_version=4\n"}}));
    const QString project = TestSupport::run(RepoDownloader::fetch(downloader, log.sink()));
    EXPECT_EQ(project, Paths::gameFolder() + QStringLiteral("/cliffline-demo-master"));
    EXPECT_EQ(entries(Paths::root()), QStringList{QStringLiteral("Game")});
}

TEST_F(RepoDownloaderTest, FailuresLeaveTheInstalledGameUntouched)
{
    const QString noProject = gameZip({{QStringLiteral("README.md"), "no project here\n"}});
    const QString notAZip = TestSupport::writeFile(TestSupport::scratchDir() + QStringLiteral("/master.zip"), "this is not a zip archive");
    struct Row
    {
        const char *name;
        TestHttpServer::Response response;
        QString message;
    };
    const Row rows[] = {
        {"missing archive", TestHttpServer::Response::withBody("gone", 404),
         QStringLiteral("The server answered with HTTP 404 for ") + server.url(archivePath).toString() + QLatin1Char('.')},
        {"no project.godot", TestHttpServer::Response::fromFile(noProject), QStringLiteral("The downloaded game does not contain a project.godot file.")},
        {"not a zip", TestHttpServer::Response::fromFile(notAZip), QStringLiteral("Unzipping failed (unzip exit code 9).")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        installOldGame();
        server.serve(archivePath, row.response);
        FileDownloader fresh(session, [](const DownloadProgress &) {});

        const auto error = thrown<AppError>(RepoDownloader::fetch(fresh, log.sink()));

        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), row.message);
        expectOldGameUntouched();
        EXPECT_TRUE(InstallTest::scratchLeftovers().isEmpty());
    }
}

// bytes in well-formed chunks of size bytes each, without the closing zero chunk.
QByteArray framed(const QByteArray &bytes, qsizetype size = 4096)
{
    QByteArray out;
    for (qsizetype at = 0; at < bytes.size(); at += size) {
        const QByteArray piece = bytes.mid(at, size);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out;
}

TEST_F(RepoDownloaderTest, ABrokenChunkedBodyIsABrokenDownloadAndNeverUnpacked)
{
    // Bytes zip cannot shrink, so the archive is large enough to cut in many places.
    QByteArray noise(200 * 1024, Qt::Uninitialized);
    quint32 seed = 7;
    for (qsizetype i = 0; i < noise.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise[i] = static_cast<char>(seed >> 24);
    }
    QFile file(gameZip({{QStringLiteral("project.godot"), "config_version=4\n"}, {QStringLiteral("assets/noise.bin"), noise}}));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray zip = file.readAll();
    ASSERT_GT(zip.size(), noise.size());
    const QByteArray head = zip.left(zip.size() / 2);
    const QByteArray rest = zip.mid(head.size());
    const QByteArray end = "0\r\n\r\n";
    struct Row
    {
        const char *name;
        QByteArray body;
    };
    const Row rows[] = {
        {"a chunk-size line that is not hex", framed(head) + "zz\r\n" + framed(rest).mid(framed(rest).indexOf("\r\n") + 2) + end},
        {"the first chunk-size line is not hex", "xyz\r\n" + framed(zip) + end},
        {"a negative chunk size", framed(head) + "-1000\r\n" + rest + "\r\n" + end},
        // Well-formed chunks that stop short of the archive's end. Qt reports a closed
        // connection, or, when the close wins the race with the reading, a success;
        // either way the archive lacks its tail. (A whole archive whose closing chunk
        // alone is missing may pass then: nothing of it is lost.)
        {"no closing zero chunk", framed(zip.left(zip.size() - 5000))},
        {"cut inside a chunk", framed(zip).chopped(3000)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        installOldGame();
        log.lines->clear();
        server.serve(archivePath, TestHttpServer::Response::chunked(row.body));
        FileDownloader fresh(session, [](const DownloadProgress &) {});

        const auto error = thrown<AppError>(RepoDownloader::fetch(fresh, log.sink()));

        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), QStringLiteral("The download of master.zip broke off before it was complete."));
        EXPECT_FALSE(log.lines->contains(QStringLiteral("Unpacking the game with unzip\u2026")));
        expectOldGameUntouched();
        EXPECT_TRUE(InstallTest::scratchLeftovers().isEmpty());
    }

    // The same archive in well-formed chunks, as code hosts send archives they zip on the fly.
    server.serve(archivePath, TestHttpServer::Response::chunked(framed(zip) + end));
    FileDownloader fresh(session, [](const DownloadProgress &) {});
    const QString project = TestSupport::run(RepoDownloader::fetch(fresh, log.sink()));
    QFile unpacked(project + QStringLiteral("/assets/noise.bin"));
    ASSERT_TRUE(unpacked.open(QIODevice::ReadOnly));
    EXPECT_EQ(unpacked.readAll(), noise);
}

TEST_F(RepoDownloaderTest, CancellingTheDownloadLeavesTheInstalledGameUntouched)
{
    installOldGame();
    TestHttpServer::Response slow = TestHttpServer::Response::fromFile(gameZip({{QStringLiteral("project.godot"), QByteArray(100000, 'x')}}));
    slow.chunkSize = 512;
    slow.chunkDelay = 20ms;
    server.serve(archivePath, slow);
    FileDownloader cancelling(session, [&](const DownloadProgress &) { cancelling.cancel(); });

    const auto error = thrown<CancelledError>(RepoDownloader::fetch(cancelling, log.sink()));

    ASSERT_TRUE(error);
    expectOldGameUntouched();
    EXPECT_FALSE(log.lines->contains(QStringLiteral("Unpacking the game with unzip\u2026")));
}

// The check of the staged copy is the last step before the swap: a cancel that
// comes while it runs still keeps the installed game.
TEST_F(RepoDownloaderTest, ACancelWhileTheStagedCopyIsCheckedLeavesTheInstalledGameUntouched)
{
    installOldGame();
    serveArchive(gameZip({{QStringLiteral("project.godot"), "config_version=4\n"}}));
    CancelToken cancel;
    bool checked = false;
    const auto check = [&](const QString &, const QString &) {
        checked = true;
        cancel.cancel();
    };

    const auto error = thrown<CancelledError>(RepoDownloader::fetch(downloader, log.sink(), check, cancel));

    ASSERT_TRUE(error);
    EXPECT_TRUE(checked);
    expectOldGameUntouched();
    EXPECT_TRUE(InstallTest::scratchLeftovers().isEmpty());
}

TEST_F(RepoDownloaderTest, AnOldGameThatCannotBeMovedAsideStaysWhole)
{
    installOldGame();
    TestSupport::LockedFolder locked(Paths::gameFolder());
    if (!locked.ok())
        GTEST_SKIP() << "needs root and a file system with the immutable flag";
    serveArchive(gameZip({{QStringLiteral("project.godot"), "config_version=4\n"}}));

    EXPECT_TRUE(thrown<PlatformError>(RepoDownloader::fetch(downloader, log.sink())));
    expectOldGameUntouched();
}

TEST_F(RepoDownloaderTest, AnOldGameThatCannotBeFullyDeletedIsStillReplaced)
{
    installOldGame();
    TestSupport::LockedFolder locked(Paths::gameFolder() + QStringLiteral("/old"));
    if (!locked.ok())
        GTEST_SKIP() << "needs root and a file system with the immutable flag";
    serveArchive(gameZip({{QStringLiteral("project.godot"), "config_version=4\n"}}));

    EXPECT_EQ(TestSupport::run(RepoDownloader::fetch(downloader, log.sink())), Paths::gameFolder() + QStringLiteral("/cliffline-demo-master"));
    const QStringList left = entries(Paths::root());
    ASSERT_EQ(left.size(), 3) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(left[0], QStringLiteral("Game"));
    EXPECT_TRUE(left[2].startsWith(QStringLiteral("Game.old-"))) << left[2].toStdString();
    EXPECT_TRUE(QFile::exists(Paths::root() + QLatin1Char('/') + left[2] + QStringLiteral("/old/project.godot")));
}

} // namespace
