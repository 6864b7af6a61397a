// Download throughput of FileDownloader against `curl -s -o` from the same local server,
// and the peak resident memory that the download adds to the process.
// Usage: download_bench FILE SCRATCH_DIR [ROUNDS]. Targets: ratio >= 0.8, growth < 64 MB.
#include "BenchKit.h"
#include "install/FileDownloader.h"
#include "install/NetworkSession.h"
#include "support/ProcessKeeper.h"
#include "testlib/TestHttpServer.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

using BenchKit::resetPeak;
using BenchKit::seconds;
using BenchKit::statusKb;

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").

QCoro::Task<std::optional<QString>> download(FileDownloader *downloader, QUrl url, QString folder, std::exception_ptr *error)
{
    // A failure comes back as nullopt with the exception kept in *error, so main can print its
    // text after the wait.
    try {
        co_return co_await downloader->start(url, folder);
    } catch (...) {
        *error = std::current_exception();
    }
    co_return std::nullopt;
}

} // namespace

// Each round fetches the same URL with curl first and then with FileDownloader. The fastest time
// of either side and the largest memory growth are reported. Status 0 means that the runs
// finished; a missed target shows only in the printed text.
int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: download_bench FILE SCRATCH_DIR [ROUNDS]\n");
        return 2;
    }
    const QString file = args.at(1);
    const QString scratch = args.at(2);
    const int rounds = args.size() > 3 ? args.at(3).toInt() : 2;
    const qint64 size = QFileInfo(file).size();

    // The server gets a thread of its own so it competes with neither client for the GUI thread.
    QThread serverThread;
    serverThread.start();
    // A function invoked through this object runs in the thread it was moved to, so the server is
    // created there and its events are handled there.
    QObject *anchor = new QObject;
    anchor->moveToThread(&serverThread);
    TestHttpServer *server = nullptr;
    // The blocking call returns after the server exists, so the pointer can be read right below.
    QMetaObject::invokeMethod(
        anchor,
        [&server, &file] {
            server = new TestHttpServer;
            server->serve(QStringLiteral("/big.bin"), TestHttpServer::Response::fromFile(file));
        },
        Qt::BlockingQueuedConnection);
    const QUrl url = server->url(QStringLiteral("/big.bin"));

    // Larger than any real time, so the first round's result replaces it in qMin.
    double ours = 1e300;
    double reference = 1e300;
    qint64 growthKb = 0;
    NetworkSession session; // one for the run, as in the launcher
    for (int round = 0; round < rounds; ++round) {
        const QString curlTarget = scratch + QStringLiteral("/curl.bin");
        QElapsedTimer timer;
        timer.start();
        // Without its fail option curl exits with 0 even for an HTTP error page, so the size is
        // compared too.
        if (QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), curlTarget, url.toString()}) != 0
            || QFileInfo(curlTarget).size() != size) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        reference = qMin(reference, seconds(timer));
        QFile::remove(curlTarget);

        const QString folder = scratch + QStringLiteral("/ours");
        QDir().mkpath(folder);
        FileDownloader downloader(session, [](const DownloadProgress &) {});
        downloader.setSizeLimit(0); // any file may be measured
        std::exception_ptr error;
        // The peak is lowered before the baseline is read, so an earlier round's peak does not
        // count. With 50000 kB resident before and a peak of 62000 kB, the growth is 12000 kB.
        resetPeak();
        const qint64 before = statusKb("VmRSS");
        timer.restart();
        const std::optional<QString> saved = QCoro::waitFor(download(&downloader, url, folder, &error));
        // Taken at once, so that reading the memory figures and checking the file stay out of the
        // time.
        const double elapsed = seconds(timer);
        growthKb = qMax(growthKb, statusKb("VmHWM") - before);
        if (error || !saved || QFileInfo(*saved).size() != size) {
            try {
                // An exception_ptr gives no access to its text; rethrowing it reaches what().
                if (error)
                    std::rethrow_exception(error);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "download failed: %s\n", e.what());
            }
            return 1;
        }
        ours = qMin(ours, elapsed);
        QFile::remove(*saved);
    }

    // Both objects are deleted in the thread they live in, while its event loop still runs to take
    // the call.
    QMetaObject::invokeMethod(anchor, [&server, anchor] {
        delete server;
        delete anchor;
    }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    // A QThread must have finished before it is destroyed.
    serverThread.wait();

    const double megabytes = static_cast<double>(size) / 1e6;
    // Times, not speeds, are divided: 0.5 s for curl and 0.4 s for ours give 1.25, so above 1 ours
    // is faster.
    const double ratio = reference / ours;
    // The kernel's kB are 1024 bytes, while the MB printed are a million: 10000 kB print as 10.2
    // MB.
    const double growthMb = static_cast<double>(growthKb) * 1024 / 1e6;
    std::printf("download: FileDownloader %.0f MB/s, curl %.0f MB/s, ratio %.2f (target >= 0.8) %s\n", megabytes / ours,
                megabytes / reference, ratio, ratio >= 0.8 ? "OK" : "BELOW TARGET");
    std::printf("download: peak resident memory growth %.1f MB (target < 64 MB) %s\n", growthMb, growthMb < 64 ? "OK" : "ABOVE TARGET");
    return 0;
}
