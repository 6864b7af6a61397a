/*
 * Runs a file downloader against a local test HTTP server and checks both halves of its contract:
 * a success returns the path of the saved file, and a failure throws a typed error and leaves
 * nothing in the target folder. The fixture gives its tests a server, a scratch folder, a network
 * session and a downloader whose progress callback fills a shared list. Tests that loop over cases
 * build a new downloader for each case on that same session. A test registers its response on the
 * server first, then starts the download and waits for its result or its exception. The last test
 * needs no server and checks only how a progress value is turned into text.
 */
#include "install/DownloadProgress.h"
#include "install/FileDownloader.h"
#include "install/NetworkSession.h"
#include "install/NetworkError.h"
#include "support/AppError.h"
#include "support/CancelToken.h"
#include "support/PlatformError.h"

#include "install/InstallTestKit.h"
#include "testlib/TestHttpServer.h"
#include "testlib/TestKit.h"
#include "testlib/UntrustedTlsServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTcpServer>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace std::chrono_literals;
using InstallTest::entries;
using InstallTest::thrown;

namespace {

// Fills the buffer with a fixed pattern, so a failing comparison can be repeated. The i / 7 term
// keeps the bytes from repeating every 256: byte 0 is 0 and byte 256 is 36. A lost or swapped
// 1024-byte chunk therefore changes the result instead of matching its neighbour.
QByteArray payload(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

// A file that can't be opened yields a marker text rather than an empty array, so a missing file
// is not mistaken for one that was saved empty.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// GoogleTest builds a new fixture for each test, so the server's responses, the folder and the
// reports start fresh every time.
class FileDownloaderTest : public ::testing::Test
{
protected:
    TestHttpServer server;
    QString folder = TestSupport::scratchDir();
    QList<DownloadProgress> reports;
    NetworkSession session;
    // Declared last because it uses session and its callback writes to reports. Members are
    // destroyed in reverse order, so the downloader goes before both of them.
    FileDownloader downloader{session, [this](const DownloadProgress &p) { reports.append(p); }};
};

TEST_F(FileDownloaderTest, SavesTheBodyUnderTheUrlsNameAndReportsProgress)
{
    // The odd 17 bytes keep the size (3,145,745) off any round block boundary, so a lost tail
    // would show.
    const QByteArray body = payload(3 * 1024 * 1024 + 17);
    server.serve(QStringLiteral("/files/engine.zip"), TestHttpServer::Response::withBody(body));
    // A file of the same name is already there. The download has to replace it, not fail or pick
    // another name.
    TestSupport::writeFile(folder + QStringLiteral("/engine.zip"), "an older download");

    const QString saved = TestSupport::run(downloader.start(server.url(QStringLiteral("/files/engine.zip")), folder));

    EXPECT_EQ(saved, folder + QStringLiteral("/engine.zip"));
    EXPECT_EQ(contents(saved), body);
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("engine.zip")}); // no partial file beside it
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().received, body.size());
    EXPECT_EQ(reports.last().total, body.size());
    // A rate is bytes divided by time, and the first report can come after almost no time. This
    // rules out infinity, NaN and zero in every report, not just the last.
    for (const DownloadProgress &p : std::as_const(reports))
        EXPECT_TRUE(std::isfinite(p.bytesPerSecond) && p.bytesPerSecond > 0);
    // The task is still held after it has finished, so hasTask() does not mean that a transfer is
    // running.
    EXPECT_TRUE(downloader.hasTask());
    downloader.cancel(); // after the end: nothing happens
}

TEST_F(FileDownloaderTest, FollowsRedirectsAndNamesTheFileAfterTheRequestedUrl)
{
    server.serve(QStringLiteral("/final.bin"), TestHttpServer::Response::withBody("final bytes"));
    server.serve(QStringLiteral("/moved"), TestHttpServer::Response::redirect(server.url(QStringLiteral("/final.bin")), 301));
    // Two hops with different statuses: /start.zip answers 302 to /moved, which answers 301 to
    // /final.bin. The saved name must come from the first URL, the bytes from the last.
    server.serve(QStringLiteral("/start.zip"), TestHttpServer::Response::redirect(server.url(QStringLiteral("/moved")), 302));

    const QString saved = TestSupport::run(downloader.start(server.url(QStringLiteral("/start.zip")), folder));

    EXPECT_EQ(saved, folder + QStringLiteral("/start.zip"));
    EXPECT_EQ(contents(saved), QByteArray("final bytes"));
    EXPECT_EQ(server.requestCount(QStringLiteral("/final.bin")), 1);
}

TEST_F(FileDownloaderTest, AUrlWithoutPathIsSavedAsDownload)
{
    server.serve(QStringLiteral("/"), TestHttpServer::Response::withBody("root"));
    // The bare server address has no last path segment to take a name from, so the fixed name
    // "download" is used.
    const QString saved = TestSupport::run(downloader.start(QUrl(server.address()), folder));
    EXPECT_EQ(saved, folder + QStringLiteral("/download"));
    EXPECT_EQ(contents(saved), QByteArray("root"));
}

TEST_F(FileDownloaderTest, AnUnknownSizeGivesNoTotal)
{
    TestHttpServer::Response response = TestHttpServer::Response::withBody(payload(200000));
    response.sendLength = false;
    server.serve(QStringLiteral("/nolength.bin"), response);

    const QString saved = TestSupport::run(downloader.start(server.url(QStringLiteral("/nolength.bin")), folder));

    EXPECT_EQ(contents(saved).size(), 200000);
    ASSERT_FALSE(reports.isEmpty());
    // Both 0 and -1 count as an unknown total, so the check accepts either. The label then has to
    // drop its " of " part.
    EXPECT_LE(reports.last().total, 0);
    EXPECT_FALSE(reports.last().text().contains(QStringLiteral(" of ")));
}

TEST_F(FileDownloaderTest, AFinalStatusOtherThan200IsRefusedAndLeavesNothing)
{
    struct Row
    {
        int status;
        bool throughRedirect;
    };
    // 206 and 204 are success codes in HTTP but still refused, since only 200 promises the whole
    // file. The last row reaches its 404 through a redirect.
    for (const Row row : {Row{404, false}, Row{500, false}, Row{206, false}, Row{304, false}, Row{204, false}, Row{404, true}}) {
        SCOPED_TRACE(row.status);
        const QString dir = TestSupport::scratchDir();
        // HTTP allows no body with 204 and 304, so those rows send none.
        server.serve(QStringLiteral("/answer"), TestHttpServer::Response::withBody(row.status == 304 || row.status == 204 ? QByteArray() : "body", row.status));
        server.serve(QStringLiteral("/redirected.zip"), TestHttpServer::Response::redirect(server.url(QStringLiteral("/answer"))));
        const QUrl asked = server.url(row.throughRedirect ? QStringLiteral("/redirected.zip") : QStringLiteral("/answer"));

        FileDownloader fresh(session, [](const DownloadProgress &) {});
        const auto error = thrown<AppError>(fresh.start(asked, dir));

        ASSERT_TRUE(error);
        // The message names the URL that was asked for. In the redirected row that is
        // /redirected.zip, not /answer where the 404 came from.
        EXPECT_EQ(error->message(), QStringLiteral("The server answered with HTTP %1 for %2.").arg(row.status).arg(asked.toString()));
        EXPECT_TRUE(entries(dir).isEmpty());
    }
}

TEST_F(FileDownloaderTest, CancellingDuringTheTransferThrowsTheCancellationOnce)
{
    TestHttpServer::Response slow = TestHttpServer::Response::withBody(payload(64 * 1024));
    slow.chunkSize = 1024;
    // 64 chunks at 20 ms each take about 1.3 seconds, so the transfer is still running when the
    // second report triggers the cancel.
    slow.chunkDelay = 20ms;
    server.serve(QStringLiteral("/slow.zip"), slow);
    for (const bool byToken : {false, true}) {
        SCOPED_TRACE(byToken ? "the token" : "cancel()");
        reports.clear();
        CancelToken token;
        // The callback refers to the very downloader being constructed. That works because it runs
        // only once start() is under way, when the object is complete.
        FileDownloader cancelling(session, [&](const DownloadProgress &p) {
            reports.append(p);
            // Testing for exactly 2 makes the cancel happen once, even if another report should
            // follow it.
            if (reports.size() == 2) {
                if (byToken)
                    token.cancel();
                else
                    cancelling.cancel();
            }
        });
        cancelling.setInactivityTimeout(1h); // only the cancel may end it
        // A normal return and a cancellation both count as an outcome, but only the second sets
        // cancelled. Any other exception is reported and leaves the count at 0.
        int outcomes = 0;
        bool cancelled = false;
        try {
            TestSupport::run(cancelling.start(server.url(QStringLiteral("/slow.zip")), folder, token));
            ++outcomes;
        } catch (const CancelledError &) {
            ++outcomes;
            cancelled = true;
        } catch (const std::exception &other) {
            ADD_FAILURE() << other.what();
        }

        EXPECT_EQ(outcomes, 1);
        EXPECT_TRUE(cancelled);
        const qsizetype reportsAtCancel = reports.size();
        // qWait keeps the event loop running, so a late progress signal would get its chance to be
        // delivered and change the count.
        QTest::qWait(100); // nothing arrives later
        EXPECT_EQ(reports.size(), reportsAtCancel);
        EXPECT_TRUE(entries(folder).isEmpty());
    }

    // A token cancelled beforehand sends no request at all.
    CancelToken early;
    early.cancel();
    // The loop above has already requested this path, so the count is compared with its value now
    // rather than with zero.
    const int before = server.requestCount(QStringLiteral("/slow.zip"));
    EXPECT_TRUE(thrown<CancelledError>(downloader.start(server.url(QStringLiteral("/slow.zip")), folder, early)));
    EXPECT_EQ(server.requestCount(QStringLiteral("/slow.zip")), before);
    EXPECT_TRUE(entries(folder).isEmpty());
}

TEST_F(FileDownloaderTest, ABodyPastTheSizeLimitIsRefusedNamingTheSizes)
{
    const QLocale saved;
    // The expected messages contain formatted sizes such as "6.0 MB", whose decimal sign depends
    // on the locale. The default is process-wide, so the previous one is kept and set back at the
    // end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(downloader.sizeLimit(), 2'000'000'000); // the game's bound unless the owner sets another
    // Zeros compress extremely well: the gzip body and its announced length stay far below 5 MB,
    // and only the inflated bytes pass the limit.
    const QByteArray zeros(30'000'000, '\0');
    struct Row
    {
        const char *name;
        QByteArray body;
        bool sendLength;
        bool gzip;
        qint64 limit;
        QString message; // empty = saved whole
    };
    // Used when the excess shows only as data comes in. How much has arrived by then depends on
    // network timing, so %1 is never filled in; the text before and after it is compared instead.
    const QString arrived = QStringLiteral("The download of big.bin is larger than the limit of 5 MB (more than %1 arrived before it was stopped).");
    // The limit itself is still allowed: 5,000,000 bytes pass and 5,000,001 are refused. That
    // refusal reads "5.0 MB" because of rounding. A limit of 0 turns the check off.
    const Row rows[] = {
        {"announced length", payload(6'000'000), true, false, 5'000'000,
         QStringLiteral("The download of big.bin is larger than the limit of 5 MB (the server announced 6.0 MB).")},
        {"no length", payload(6'000'000), false, false, 5'000'000, QString()},
        {"gzip that inflates past the limit", zeros, true, true, 5'000'000, QString()},
        {"exactly the limit", payload(5'000'000), false, false, 5'000'000, QString()},
        {"announced exactly the limit", payload(5'000'000), true, false, 5'000'000, QString()},
        {"announced one byte past the limit", payload(5'000'001), true, false, 5'000'000,
         QStringLiteral("The download of big.bin is larger than the limit of 5 MB (the server announced 5.0 MB).")},
        {"no limit", payload(6'000'000), true, false, 0, QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Stays the uncompressed content even in the gzip row, because both the limit and the
        // saved file are judged by the inflated bytes.
        QByteArray body = row.body;
        TestHttpServer::Response response;
        if (row.gzip) {
            QProcess gzip;
            gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c")});
            gzip.write(body);
            // gzip reads until end of input, so without this it would not exit and the wait below
            // would time out.
            gzip.closeWriteChannel();
            ASSERT_TRUE(gzip.waitForFinished(60000));
            response = TestHttpServer::Response::withBody(gzip.readAllStandardOutput());
            response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        } else {
            response = TestHttpServer::Response::withBody(body);
        }
        response.sendLength = row.sendLength;
        server.serve(QStringLiteral("/big.bin"), response);
        FileDownloader fresh(session, [](const DownloadProgress &) {});
        fresh.setSizeLimit(row.limit);
        const QString dir = TestSupport::scratchDir();

        // The sizes decide whether a refusal is expected, not the message. The "no length" row has
        // 6,000,000 bytes against 5,000,000, so it is refused although its message is empty.
        const bool refused = row.limit > 0 && body.size() > row.limit;
        if (!refused) {
            EXPECT_EQ(contents(TestSupport::run(fresh.start(server.url(QStringLiteral("/big.bin")), dir))), body);
            continue;
        }
        const auto error = thrown<AppError>(fresh.start(server.url(QStringLiteral("/big.bin")), dir));
        ASSERT_TRUE(error);
        // An empty message on a refused row means the server's announcement gave no warning, so
        // the "arrived" wording applies. section() cuts that text at %1, leaving only the amount
        // unchecked.
        if (row.message.isEmpty())
            EXPECT_TRUE(error->message().startsWith(arrived.section(QStringLiteral("%1"), 0, 0))
                        && error->message().endsWith(QStringLiteral(" MB") + arrived.section(QStringLiteral("%1"), 1)))
                << error->message().toStdString();
        else
            EXPECT_EQ(error->message(), row.message);
        EXPECT_TRUE(entries(dir).isEmpty());
    }
    QLocale::setDefault(saved);
}

// A 2 MB tmpfs on a scratch folder, in a mount namespace of this process's own; empty without root.
QString smallDisk()
{
    if (::geteuid() != 0)
        return {};
    // Being static, this runs once per process, however often the function is called. Making the
    // whole mount tree private keeps the tmpfs mounted below from spreading to the rest of the
    // system.
    static const bool privateMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    const QString dir = TestSupport::scratchDir();
    // The short-circuit matters: without a private namespace nothing is mounted at all. Every
    // failure gives an empty string, which the caller takes as a reason to skip.
    if (!privateMounts || ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0755") != 0)
        return {};
    return dir;
}

TEST_F(FileDownloaderTest, AFullDiskNamesItsCauseWhateverTheBodysShape)
{
    const QString disk = smallDisk();
    if (disk.isEmpty())
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    // 3 MiB cannot fit on the 2 MiB disk, so the write must fail partway whatever the pace or
    // framing of the response.
    const QByteArray body = payload(3 * 1024 * 1024);
    struct Row
    {
        const char *name;
        bool sendLength;
        qint64 chunkSize;
        std::chrono::milliseconds chunkDelay;
        bool gzip;
    };
    // The rows vary how the data reaches the file: with or without a known length, in large or
    // small pieces, plain or inflated. The error has to be the same for all of them.
    const Row rows[] = {
        {"with its length", true, 256 * 1024, 0ms, false},
        {"without a length", false, 256 * 1024, 0ms, false},
        {"in small slow pieces", true, 64 * 1024, 5ms, false},
        {"gzip-encoded", true, 256 * 1024, 0ms, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TestHttpServer::Response response = TestHttpServer::Response::withBody(body);
        if (row.gzip) {
            QProcess gzip;
            gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-1")});
            // One repeated letter compresses to far less than the disk holds, so it is the
            // inflated output that fills it.
            gzip.write(QByteArray(3 * 1024 * 1024, 'z'));
            gzip.closeWriteChannel();
            ASSERT_TRUE(gzip.waitForFinished(60000));
            response.body = gzip.readAllStandardOutput();
            response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        }
        response.sendLength = row.sendLength;
        response.chunkSize = row.chunkSize;
        response.chunkDelay = row.chunkDelay;
        server.serve(QStringLiteral("/full.zip"), response);
        FileDownloader fresh(session, [](const DownloadProgress &) {});

        // Expecting PlatformError, not NetworkError, matters here: a failed write also ends the
        // transfer, and the disk error must not be hidden behind a network one.
        const auto error = thrown<PlatformError>(fresh.start(server.url(QStringLiteral("/full.zip")), disk));

        ASSERT_TRUE(error);
        // The message ends with the partial file's name and the system's text for ENOSPC. Only the
        // end is compared, as the folder differs on each run.
        EXPECT_TRUE(error->message().endsWith(QStringLiteral(".part: ") + QString::fromLocal8Bit(std::strerror(ENOSPC)))) << error->message().toStdString();
        // This also prepares the next row: a leftover partial file would keep the disk full, and
        // that row would fail for the wrong reason.
        EXPECT_TRUE(entries(disk).isEmpty());
    }
    ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
}

TEST_F(FileDownloaderTest, ARedirectWithoutLocationIsAFinalStatus)
{
    // The response has status 302 but no Location header, so there is nowhere to go and the 302 is
    // treated like any other status that is not 200.
    TestHttpServer::Response nowhere = TestHttpServer::Response::withBody("moved", 302);
    server.serve(QStringLiteral("/nowhere.zip"), nowhere);

    const auto error = thrown<AppError>(downloader.start(server.url(QStringLiteral("/nowhere.zip")), folder));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("The server answered with HTTP 302 for %1.").arg(server.url(QStringLiteral("/nowhere.zip")).toString()));
    EXPECT_TRUE(entries(folder).isEmpty());
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The server is destroyed on return, so the number
    // returned then belongs to a port that refuses connections. A result of 0 means listening
    // failed.
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost, 0))
        return 0;
    return closed.serverPort(); // closed when it goes
}

TEST_F(FileDownloaderTest, ARedirectToADeadAddressFailsWithThePlatformsOwnText)
{
    UntrustedTlsServer untrusted;
    struct Row
    {
        const char *name;
        QUrl target;
        QNetworkReply::NetworkError code;
        const char *textPart; // what the text must name
    };
    // The .invalid ending is reserved and never resolves, so this row does not depend on a real
    // host name.
    const QList<Row> rows = {
        {"a closed port", QUrl(QStringLiteral("http://127.0.0.1:%1/a.zip").arg(closedPort())), QNetworkReply::ConnectionRefusedError, "refused"},
        {"a host that does not exist", QUrl(QStringLiteral("http://no-such-host.invalid/a.zip")), QNetworkReply::HostNotFoundError, "not found"},
        {"an untrusted certificate", untrusted.url(QStringLiteral("/a.zip")), QNetworkReply::SslHandshakeFailedError, "certificate"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Without a running TLS server its URL is of no use. The row is recorded as a failure, and
        // the loop moves on.
        if (row.code == QNetworkReply::SslHandshakeFailedError && !untrusted.ok()) {
            ADD_FAILURE() << "no TLS server (is the openssl tool installed?)";
            continue;
        }
        const QString dir = TestSupport::scratchDir();
        // The same failure without a redirect: the text the platform gives for that request.
        FileDownloader direct(session, [](const DownloadProgress &) {});
        // The exact wording belongs to the platform, so it is fetched here by asking for the
        // target directly, then compared with the redirected result below.
        const auto plain = thrown<NetworkError>(direct.start(row.target, dir));
        ASSERT_TRUE(plain);
        server.serve(QStringLiteral("/moved.zip"), TestHttpServer::Response::redirect(row.target, 302));
        FileDownloader fresh(session, [](const DownloadProgress &) {});

        const auto error = thrown<NetworkError>(fresh.start(server.url(QStringLiteral("/moved.zip")), dir));

        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), row.code);
        EXPECT_EQ(error->message(), plain->message());
        EXPECT_TRUE(error->message().contains(QLatin1String(row.textPart), Qt::CaseInsensitive)) << error->message().toStdString();
        // Covers both attempts, since the direct and the redirected download used the same folder.
        EXPECT_TRUE(entries(dir).isEmpty());
    }
}

TEST_F(FileDownloaderTest, ADroppedConnectionIsAnErrorAndLeavesNothing)
{
    TestHttpServer::Response dropped = TestHttpServer::Response::withBody(payload(500000));
    dropped.ending = TestHttpServer::Ending::Drop;
    server.serve(QStringLiteral("/dropped.zip"), dropped);

    const auto error = thrown<NetworkError>(downloader.start(server.url(QStringLiteral("/dropped.zip")), folder));

    ASSERT_TRUE(error);
    // A connection cut by the server must not look like the user's own cancel, which callers may
    // want to treat differently.
    EXPECT_FALSE(error->isCancelled());
    EXPECT_FALSE(error->message().isEmpty());
    EXPECT_TRUE(entries(folder).isEmpty());
}

TEST_F(FileDownloaderTest, ASilentServerTimesOutWithoutLookingCancelled)
{
    // Two kinds of silence: this response stalls instead of ending properly, while the next one
    // holds back even its headers for an hour.
    TestHttpServer::Response stalled = TestHttpServer::Response::withBody(payload(100000));
    stalled.ending = TestHttpServer::Ending::Stall;
    TestHttpServer::Response mute = TestHttpServer::Response::withBody("never sent");
    mute.headerDelay = std::chrono::hours(1);
    server.serve(QStringLiteral("/stalled.zip"), stalled);
    server.serve(QStringLiteral("/mute.zip"), mute);

    for (const QString &path : {QStringLiteral("/stalled.zip"), QStringLiteral("/mute.zip")}) {
        SCOPED_TRACE(path.toStdString());
        FileDownloader fresh(session, [](const DownloadProgress &) {});
        fresh.setInactivityTimeout(300ms);
        const auto error = thrown<NetworkError>(fresh.start(server.url(path), folder));
        ASSERT_TRUE(error);
        // Aborting a QNetworkReply normally gives OperationCanceledError. A timeout has to surface
        // as TimeoutError instead, so that it is not taken for a cancel.
        EXPECT_EQ(error->code(), QNetworkReply::TimeoutError);
        EXPECT_EQ(error->message(), QStringLiteral("The request timed out."));
        EXPECT_FALSE(error->isCancelled());
        EXPECT_TRUE(entries(folder).isEmpty());
    }
}

TEST_F(FileDownloaderTest, TheTimeOutCountsSilenceNotTheWholeTransfer)
{
    TestHttpServer::Response steady = TestHttpServer::Response::withBody(payload(40 * 1024));
    steady.chunkSize = 1024;
    steady.chunkDelay = 40ms; // about 1.6 s in all, never silent for long
    server.serve(QStringLiteral("/steady.zip"), steady);
    // The limit is shorter than the whole transfer (40 chunks at 40 ms, about 1.6 s) but far
    // longer than one gap. A timer that was not restarted by arriving data would fail this
    // download.
    downloader.setInactivityTimeout(1000ms);

    const QString saved = TestSupport::run(downloader.start(server.url(QStringLiteral("/steady.zip")), folder));
    EXPECT_EQ(contents(saved).size(), 40 * 1024);
}

TEST_F(FileDownloaderTest, TransportAndFileErrorsPassThrough)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    // Closing frees the port just before it is used, so the connection is refused at once rather
    // than timing out.
    closed.close();
    const auto refused = thrown<NetworkError>(downloader.start(QUrl(QStringLiteral("http://127.0.0.1:%1/a.zip").arg(port)), folder));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), QNetworkReply::ConnectionRefusedError);
    EXPECT_TRUE(entries(folder).isEmpty());

    server.serve(QStringLiteral("/a.zip"), TestHttpServer::Response::withBody("x"));
    FileDownloader fresh(session, [](const DownloadProgress &) {});
    // The server would answer correctly, so the missing folder is the only cause of failure. It
    // also shows that the downloader does not create the target folder.
    const auto missing = thrown<PlatformError>(fresh.start(server.url(QStringLiteral("/a.zip")), folder + QStringLiteral("/no/such/folder")));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->message().contains(QStringLiteral("No such file or directory"))) << missing->message().toStdString();
}

// Sizes use decimal units with one decimal place, so 12,345,678 bytes read "12.3 MB". The locale
// is fixed for the same reason as in the size limit test.
TEST(DownloadProgressTest, LabelJoinsSizesAndRate)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Row
    {
        DownloadProgress progress;
        const char *label;
    };
    // A total of 0 or -1 drops the " of " part, while a rate of 0 is still shown. The fourth row
    // has received more than its total, and both numbers are printed as they are.
    const Row rows[] = {
        {{12345678, 45600000, 2100000.9}, "12.3 MB of 45.6 MB \u00B7 2.1 MB/s"},
        {{12345678, 0, 2100000}, "12.3 MB \u00B7 2.1 MB/s"},
        {{12345678, -1, 2100000}, "12.3 MB \u00B7 2.1 MB/s"},
        {{999, 1, 999.99}, "999 bytes of 1 bytes \u00B7 999 bytes/s"}, // the rate is truncated, not rounded
        {{0, 0, 0}, "0 bytes \u00B7 0 bytes/s"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.progress.text(), QString::fromUtf8(row.label));
    QLocale::setDefault(saved);
}

} // namespace
