// How long can the window's event loop stall while a child floods the log?
// Runs the real main window (offscreen unless told otherwise) with the log
// open, starts a child that prints as fast as it can through ManagedProcess
// into the model's log, and measures the largest gap between ticks of a 10 ms
// timer. The reference is the same measurement with no child. Target: no
// stall above 100 ms.
//
//   ui_log_bench [seconds per measurement, default 10]
#include "core/AppModel.h"
#include "install/NetworkSession.h"
#include "support/LogStore.h"
#include "support/ManagedProcess.h"
#include "testlib/FakeDesktopServices.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <cstdio>
#include <cstdlib>

namespace {

struct Measurement
{
    double maxStallMs = 0; // largest tick gap beyond the 10 ms period
    qint64 ticks = 0;
};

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
    clock.start();
    ticker.start();
    loop.exec();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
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

    const QString script = scratch.path() + QStringLiteral("/chatty.sh");
    {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write("#!/bin/sh\n"
                   "i=0\n"
                   "while :; do\n"
                   "  i=$((i+1))\n"
                   "  echo \"ERROR: engine line $i: some message of ordinary length from a chatty game, again and again\"\n"
                   "done\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    const Measurement quiet = measure(seconds);

    ManagedProcess process;
    qint64 lines = 0;
    const LogSink sink = model.log().sink();
    bool ended = false;
    QObject context;
    QCoro::connect(process.run(script, {}, [&lines, &sink](const QString &line) {
                       ++lines;
                       sink(line);
                   }),
                   &context, [&ended](int) { ended = true; });
    while (!process.isRunning() && !ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const Measurement busy = measure(seconds);
    const qint64 linesDuringMeasurement = lines;
    process.terminate();
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    std::printf("ui_log_bench: %d s per measurement, log open, window %dx%d\n", seconds, window.width(), window.height());
    std::printf("  reference (no output):   largest stall %.1f ms over %lld ticks\n", quiet.maxStallMs,
                static_cast<long long>(quiet.ticks));
    std::printf("  flooding child:          largest stall %.1f ms over %lld ticks, %lld lines (%.0f lines/s)\n",
                busy.maxStallMs, static_cast<long long>(busy.ticks), static_cast<long long>(linesDuringMeasurement),
                linesDuringMeasurement / static_cast<double>(seconds));
    std::printf("  ratio flooding/reference: %.2f\n", busy.maxStallMs / qMax(0.1, quiet.maxStallMs));
    std::printf("  target: no stall above 100 ms: %s\n", busy.maxStallMs <= 100 ? "met" : "NOT met");
    return 0;
}
