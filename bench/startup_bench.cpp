// Start to a visible window: the launcher against a bare Qt Widgets window (one
// QLabel, built with this benchmark: startup_bare_window) on a real X11
// desktop, Xvfb with openbox. A second reference, startup_plain_content, is the
// launcher's first frame made of plain widgets with nothing behind them: the
// share of the gap that is the window's content itself. The three are started
// by turns; each run ends when the child writes "first frame" once its first
// frame is out (the launcher does so when LANTERNVALE_REPORT_FIRST_FRAME is
// set). The launcher has a fresh data folder holding a downloaded game, so its
// start reads a real project.
// Usage: startup_bench SCRATCH_DIR [ROUNDS, default 9]. Prints the ratio of the
// medians, bare / ours (1 or above: as fast as the bare window), the same for
// the plain content, and the resident memory of each at its first frame.
#include "BenchKit.h"

#include "support/Paths.h"
#include "support/ProcessKeeper.h"
#include "ui/FirstFrame.h"

#include <QCoreApplication>

#include <QProcess>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using BenchKit::seconds;

namespace {

struct Run
{
    double seconds = 0;
    double residentMb = 0;
};

double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// Starts program, waits for its "first frame" line, then ends it.
std::optional<Run> timeToFirstFrame(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    QByteArray said;
    std::optional<Run> run;
    while (child.waitForReadyRead(30000)) {
        said += child.readAllStandardError();
        if (said.contains("first frame\n")) {
            run = Run{seconds(timer), residentMb(child.processId())};
            break;
        }
    }
    if (!run)
        std::fprintf(stderr, "%s: no first frame; it said: %s\n", qPrintable(program), said.constData());
    child.terminate();
    if (!child.waitForFinished(10000)) {
        child.kill();
        child.waitForFinished(-1);
    }
    return run;
}

// Xvfb on a display it picks itself, and openbox on it; both end with this process.
struct Desktop
{
    QProcess xvfb;
    QProcess wm;
    QString display;

    bool start()
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return false;
        xvfb.setChildProcessModifier([write = pipe[1]] { ::dup2(write, 3); });
        xvfb.setStandardErrorFile(QProcess::nullDevice());
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp")});
        ::close(pipe[1]);
        QByteArray number;
        char c;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe[0]);
        if (number.isEmpty())
            return false;
        display = QLatin1Char(':') + QString::fromLatin1(number);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        wm.setProcessEnvironment(environment);
        wm.setStandardErrorFile(QProcess::nullDevice());
        wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QElapsedTimer deadline;
        deadline.start();
        while (deadline.elapsed() < 30000) {
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            probe.waitForFinished(10000);
            if (probe.readAllStandardOutput().contains("window id"))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    ~Desktop()
    {
        for (QProcess *process : {&wm, &xvfb}) {
            process->terminate();
            if (!process->waitForFinished(10000))
                process->kill();
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: startup_bench SCRATCH_DIR [ROUNDS]\n");
        return 2;
    }
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 9;
    const QString scratch = args.at(1) + QStringLiteral("/startup");
    Paths::removeQuietly(scratch);

    Desktop desktop;
    if (!desktop.start()) {
        std::fprintf(stderr, "startup bench: cannot start Xvfb with openbox\n");
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), desktop.display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), scratch + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), scratch + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("TMPDIR"), scratch + QStringLiteral("/tmp"));
    environment.insert(QString::fromLatin1(FirstFrame::reportVariable), QStringLiteral("1"));
    for (const char *folder : {"/home", "/config", "/cache", "/tmp"})
        QDir().mkpath(scratch + QLatin1String(folder));
    QDir().mkpath(scratch + QStringLiteral("/runtime"));
    QFile::setPermissions(scratch + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    BenchKit::writeImportedProject(scratch + QStringLiteral("/data/Lanternvale Platformer/Game"), 4, 25);

    struct Program
    {
        QString path;
        std::vector<double> seconds;
        double residentMb = 0;
    };
    Program ours{QStringLiteral(LV_PROGRAM), {}};
    Program bare{QStringLiteral(LV_BARE_WINDOW), {}};
    Program plain{QStringLiteral(LV_PLAIN_CONTENT), {}};
    // One of each first, unmeasured: the disk cache and the font cache warm up.
    for (int round = -1; round < rounds; ++round) {
        for (Program *program : {&bare, &ours, &plain}) {
            const auto run = timeToFirstFrame(program->path, {}, environment);
            if (!run)
                return 1;
            if (round < 0)
                continue;
            program->seconds.push_back(run->seconds);
            program->residentMb = std::max(program->residentMb, run->residentMb);
        }
    }
    Paths::removeQuietly(scratch);

    const double ourMedian = BenchKit::median(ours.seconds);
    const double bareMedian = BenchKit::median(bare.seconds);
    const double plainMedian = BenchKit::median(plain.seconds);
    std::printf("start to first frame: launcher %.1f ms (%.0f MB), bare Qt window %.1f ms (%.0f MB), ratio %.2f; "
                "median of %d\n",
                ourMedian * 1e3, ours.residentMb, bareMedian * 1e3, bare.residentMb, bareMedian / ourMedian, rounds);
    std::printf("  the same content in plain widgets: %.1f ms (%.0f MB), ratio to the bare window %.2f, "
                "launcher / plain content %.2f\n",
                plainMedian * 1e3, plain.residentMb, bareMedian / plainMedian, ourMedian / plainMedian);
    return 0;
}
