// How long can the window's event loop stall while a child floods the log?
// Runs the real main window (offscreen unless told otherwise) with the log
// open, starts a child that prints as fast as it can through ManagedProcess
// into the model's log, and measures the largest gap between ticks of a 10 ms
// timer, and the GUI thread's own CPU time. The reference is the same
// measurement with no child. A second child prints a steady 2,000 lines per
// second, the pace of a talkative game, where each publication brings a few
// hundred lines at most. A third prints one endless line, which reaches the
// log in pieces of 64 KiB. The flooding child numbers its lines; every number
// must reach the sink, in order, and the last one the log's published list.
// Targets: no stall above 50 ms, and the GUI thread busy at most 25 % while
// the child floods.
//
//   ui_log_bench [seconds per measurement, default 10]
#include "core/AppModel.h"
#include "install/NetworkSession.h"
#include "support/LogStore.h"
#include "support/ManagedProcess.h"
#include "support/ProcessKeeper.h"
#include "testlib/FakeDesktopServices.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

struct Measurement
{
    double maxStallMs = 0; // largest tick gap beyond the 10 ms period
    qint64 ticks = 0;
    double busyPercent = 0; // the GUI thread's CPU time over the wall time
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Measurement measure(int seconds)
{
    Measurement result;
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    qint64 last = -1;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            result.maxStallMs = qMax(result.maxStallMs, (now - last) / 1e6 - 10.0);
        last = now;
        ++result.ticks;
    });
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    const double cpuBefore = threadCpuSeconds();
    clock.start();
    ticker.start();
    loop.exec();
    result.busyPercent = 100.0 * (threadCpuSeconds() - cpuBefore) / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keep the bench away from the user's own data and settings.
    QTemporaryDir scratch;
    qputenv("XDG_DATA_HOME", (scratch.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (scratch.path() + QStringLiteral("/config")).toUtf8());

    QApplication app(argc, argv);
    FakeDesktopServices services;
    NetworkSession session;
    AppModel model(services, session);
    MainWindow window(model);
    window.resize(620, 760);
    window.show();
    model.setShowLog(true);

    auto writeScript = [&scratch](const QString &name, const QByteArray &body) {
        const QString path = scratch.path() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::exit(2);
        file.write(body);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const QString flooding = writeScript(QStringLiteral("chatty.sh"),
                                         "#!/bin/sh\n"
                                         "i=0\n"
                                         "while :; do\n"
                                         "  i=$((i+1))\n"
                                         "  echo \"ERROR: engine line $i: some message of ordinary length from a chatty game, again and again\"\n"
                                         "done\n");
    const QString steady = writeScript(QStringLiteral("steady.sh"),
                                       "#!/bin/sh\n"
                                       "i=0\n"
                                       "while :; do\n"
                                       "  for j in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do\n"
                                       "    echo \"engine line $i.$j: some message of ordinary length from a talkative game\"\n"
                                       "  done\n"
                                       "  i=$((i+1))\n"
                                       "  sleep 0.01\n"
                                       "done\n");

    const QString endless = writeScript(QStringLiteral("endless.sh"), "#!/bin/sh\ntr '\\0' x < /dev/zero\n");

    const Measurement quiet = measure(seconds);

    const LogSink sink = model.log().sink();
    // Runs the script into the log while measuring; the lines it printed meanwhile.
    // Lines out of order or missing, and the last one, for a child that numbers its lines.
    qint64 lost = 0;
    QString lastLine;
    auto measureWith = [&sink, &lost, &lastLine, seconds](const QString &script, qint64 *lines) {
        ManagedProcess process;
        std::atomic<qint64> count = 0;
        bool ended = false;
        QObject context;
        // The sink runs on the process's reader thread; only it touches these until the run ends.
        qint64 expected = -1;
        QCoro::connect(process.run(script, {}, [&](const QString &line) {
                           ++count;
                           static const QString prefix = QStringLiteral("ERROR: engine line ");
                           if (line.startsWith(prefix)) {
                               const qint64 number = line.mid(prefix.size(), line.indexOf(u':', prefix.size()) - prefix.size()).toLongLong();
                               if (expected >= 0 && number != expected)
                                   lost += std::abs(number - expected);
                               expected = number + 1;
                               lastLine = line;
                           }
                           sink(line);
                       }),
                       &context, [&ended](int) { ended = true; });
        while (!process.isRunning() && !ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const Measurement result = measure(seconds);
        *lines = count;
        process.terminate();
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return result;
    };
    qint64 linesDuringMeasurement = 0;
    const Measurement busy = measureWith(flooding, &linesDuringMeasurement);
    // The last line the sink got reaches the published list at the next publication.
    QElapsedTimer published;
    published.start();
    while (model.log().snapshot().value(model.log().snapshot().size() - 1).text != lastLine && published.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const bool lastPublished = model.log().snapshot().value(model.log().snapshot().size() - 1).text == lastLine;
    qint64 steadyLines = 0;
    const Measurement paced = measureWith(steady, &steadyLines);
    qint64 endlessPieces = 0;
    const Measurement unending = measureWith(endless, &endlessPieces);

    std::printf("ui_log_bench: %d s per measurement, log open, window %dx%d\n", seconds, window.width(), window.height());
    std::printf("  reference (no output):   largest stall %.1f ms over %lld ticks, GUI thread busy %.1f%%\n",
                quiet.maxStallMs, static_cast<long long>(quiet.ticks), quiet.busyPercent);
    std::printf("  flooding child:          largest stall %.1f ms over %lld ticks, %lld lines (%.0f lines/s), GUI thread busy %.1f%%\n",
                busy.maxStallMs, static_cast<long long>(busy.ticks), static_cast<long long>(linesDuringMeasurement),
                linesDuringMeasurement / static_cast<double>(seconds), busy.busyPercent);
    std::printf("  steady child:            largest stall %.1f ms over %lld ticks, %lld lines (%.0f lines/s), GUI thread busy %.1f%%\n",
                paced.maxStallMs, static_cast<long long>(paced.ticks), static_cast<long long>(steadyLines),
                steadyLines / static_cast<double>(seconds), paced.busyPercent);
    std::printf("  endless line:            largest stall %.1f ms over %lld ticks, %lld pieces of 64 KiB (%.0f MB/s), GUI thread busy %.1f%%\n",
                unending.maxStallMs, static_cast<long long>(unending.ticks), static_cast<long long>(endlessPieces),
                endlessPieces * 65536.0 / 1e6 / seconds, unending.busyPercent);
    std::printf("  ratio flooding/reference: %.2f\n", busy.maxStallMs / qMax(0.1, quiet.maxStallMs));
    std::printf("  ratio steady/reference:   %.2f (stall), GUI thread busy %.1f%% more\n",
                paced.maxStallMs / qMax(0.1, quiet.maxStallMs), paced.busyPercent - quiet.busyPercent);
    std::printf("  flooding child's lines lost or out of order: %lld; last line published: %s\n",
                static_cast<long long>(lost), lastPublished ? "yes" : "NO");
    const bool met = qMax(qMax(busy.maxStallMs, paced.maxStallMs), unending.maxStallMs) <= 50 && busy.busyPercent <= 25 && lost == 0 && lastPublished;
    std::printf("  target: no stall above 50 ms, GUI thread busy at most 25%% while flooding, no line lost: %s\n",
                met ? "met" : "NOT met");
    return 0;
}
