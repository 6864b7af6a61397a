// What the engine leaves running, with the real engine: a game's own children
// and daemons after Stop, and the windowed engine that stalls on an alert when
// the X server has no GLX.

#include "E2eTestKit.h"

#include "testlib/ProjectShapes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <csignal>

namespace E2e {
namespace {

using ProcessTree = EngineTest;

// The script prints this after both OS.execute calls, so its arrival in the log means both starts
// were issued, though a sleep may still be on its way up.
const QString treeReadyLine = QStringLiteral("TREE_READY");

// A game whose script starts a child and a `setsid -f` daemon, both a sleep
// named marker, then prints treeReadyLine.
QString writeFamilyGame(const QString &marker)
{
    const QString folder = TestSupport::scratchDir();
    const QByteArray sleep = TestSupport::markedSleep(folder + QStringLiteral("/bin"), marker).toUtf8();
    ProjectShapes::Shape shape;
    shape.name = QStringLiteral("Family Demo");
    // The sleep's path goes into the GDScript literals unescaped, so it must hold no quote or
    // backslash. The false makes OS.execute return at once; a blocking call would hold _ready for
    // 1000 seconds. `setsid -f` forks into a session of its own, so a kill aimed at the game's
    // session or process group would miss the second sleep.
    shape.mainScript = "extends Node2D\n\nfunc _ready():\n"
                       "\tOS.execute(\"" + sleep + "\", [\"1000\"], false)\n"
                       "\tOS.execute(\"setsid\", [\"-f\", \"" + sleep + "\", \"1000\"], false)\n"
                       "\tprint(\"" + treeReadyLine.toUtf8() + "\")\n";
    return ProjectShapes::write(folder + QStringLiteral("/project"), shape);
}

TEST_F(ProcessTree, StopEndsTheGamesChildAndItsDaemon)
{
    const QString marker = TestSupport::uniqueMarker();
    ASSERT_TRUE(startMirror(writeFamilyGame(marker)));
    makeModel();
    model->play();
    ASSERT_TRUE(waitForLine(treeReadyLine)) << logText();
    // Polled, because the processes come up independently of the printed line. Both must be there
    // first, or the empty list expected after Stop would prove nothing.
    ASSERT_TRUE(TestSupport::waitFor([&] { return TestSupport::processesWith(marker).size() == 2; }))
        << "the game did not start both; log:\n" << logText();

    model->stopGame();
    ASSERT_TRUE(waitForFlowEnd());
    EXPECT_EQ(logLines().last(), stoppedLine);
    // The run ends only once all of the game's tree has.
    EXPECT_EQ(TestSupport::processesWith(marker), QList<qint64>());
    // Ends survivors when the expectation above failed, so that no 1000-second sleep stays behind.
    TestSupport::killProcessesWith(marker);
}

TEST_F(ProcessTree, AnEngineStuckOnAProjectWhoseImportFolderIsAFileFailsTheSetup)
{
    const QString folder = TestSupport::scratchDir();
    ProjectShapes::Shape shape;
    shape.assets = 2;
    const QString project = ProjectShapes::write(folder, shape);
    TestSupport::writeFile(project + QStringLiteral("/.import"), "not a folder\n");
    ASSERT_TRUE(startMirror(project));
    Timing timing;
    timing.importStall = std::chrono::seconds(15);
    makeModel(timing);
    model->play();
    ASSERT_TRUE(waitForFlowEnd()) << logText();

    EXPECT_GE(logLines().indexOf(QStringLiteral("The engine made no progress for 15 s; closing it.")), 0) << logText();
    ASSERT_TRUE(model->appState().failureText().has_value()) << logText();
    EXPECT_TRUE(model->appState().failureText()->startsWith(
        QStringLiteral("What happened: The first-time setup did not finish: 2 game assets were not imported")))
        << model->appState().failureText()->toStdString();
    EXPECT_FALSE(Paths::exists(marker()));
}

// An X server of its own, started without the GLX extension.
class XServerWithoutGlx
{
public:
    // With -displayfd 1 the server picks a free display number itself and writes it with a line
    // feed to its standard output: 99 and a line feed become ":99". The display stays empty when
    // Xvfb is not installed, exits early or writes nothing within 30 seconds, and the test then
    // skips.
    XServerWithoutGlx()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return;
        m_server.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-extension"),
                                 QStringLiteral("GLX"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray output;
        TestSupport::waitFor(
            [&] {
                // Collected over the polls, since the line feed may arrive in a later read than
                // the digits.
                output += m_server.readAllStandardOutput();
                return output.contains('\n') || m_server.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(30));
        if (output.contains('\n'))
            m_display = QStringLiteral(":") + QString::fromLatin1(output.trimmed());
    }
    ~XServerWithoutGlx()
    {
        if (m_server.state() != QProcess::NotRunning) {
            // SIGTERM first lets the server remove its lock file and socket; SIGKILL is for one
            // that has not ended after 10 seconds.
            m_server.terminate();
            if (!m_server.waitForFinished(10000)) {
                m_server.kill();
                m_server.waitForFinished(5000);
            }
        }
    }
    XServerWithoutGlx(const XServerWithoutGlx &) = delete;
    XServerWithoutGlx &operator=(const XServerWithoutGlx &) = delete;

    [[nodiscard]] const QString &display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

// A process that is still there (zombies count as gone) and is the one that
// started at startTime (/proc's 22nd stat field), not a later one with its pid.
bool stillLiving(qint64 pid, const QByteArray &startTime)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() >= 20 && fields[0] != "Z" && fields[0] != "X" && fields[19] == startTime;
}

TEST_F(ProcessTree, AWindowedEngineStuckOnItsAlertFailsTheSetupAndTakesTheAlertAlong)
{
    const QString windowedEngine = QStringLiteral("/usr/bin/godot3");
    if (!QFileInfo(windowedEngine).isExecutable())
        GTEST_SKIP() << "needs Debian's windowed Godot 3 at " << windowedEngine.toStdString() << " (apt-get install godot3)";
    XServerWithoutGlx server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "needs Xvfb (apt-get install xvfb)";
    const QByteArray previousDisplay = qgetenv("DISPLAY");
    const QByteArray previousPath = qgetenv("PATH");
    const auto restore = qScopeGuard([&] {
        previousDisplay.isNull() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", previousDisplay);
        qputenv("PATH", previousPath);
    });
    qputenv("DISPLAY", server.display().toLatin1());
    ASSERT_TRUE(startMirror(QStringLiteral("demo-game"), windowedEngine));

    // The engine shows its alert with the first of these it finds on PATH, folder
    // by folder. Each case puts one alone in a folder before the rest of PATH,
    // under that name: a wrapper that notes each process it is (pid and start
    // time, so nothing is missed however short it lives or however loaded the
    // machine) and becomes the real program where it is installed, else waits
    // like an unanswered alert, with a child of its own. A failed setup leaves
    // no marker, so each Play runs the import again.
    for (const QString &program : {QStringLiteral("zenity"), QStringLiteral("kdialog"), QStringLiteral("Xdialog"), QStringLiteral("xmessage")}) {
        SCOPED_TRACE(program.toStdString());
        const QString first = TestSupport::scratchDir();
        const QString started = first + QStringLiteral("/started");
        const QString installed = QStandardPaths::findExecutable(program);
        const QByteArray note = "note() { echo \"$1 $(cut -d' ' -f22 /proc/$1/stat)\" >> '" + QFile::encodeName(started) + "'; }\n";
        TestSupport::writeScript(first + QLatin1Char('/') + program,
                                 note + "note $$\n"
                                     + (installed.isEmpty() ? QByteArray("sleep 1000 &\nnote $!\nwait\n")
                                                            : "exec '" + QFile::encodeName(installed) + "' \"$@\"\n"));
        qputenv("PATH", QFile::encodeName(first) + ':' + previousPath);

        Timing timing;
        timing.importStall = std::chrono::seconds(20);
        makeModel(timing);
        model->play();
        ASSERT_TRUE(waitForFlowEnd()) << logText();

        QFile noted(started);
        ASSERT_TRUE(noted.open(QIODevice::ReadOnly)) << "the engine showed no alert with " << program.toStdString()
                                                     << ": not the stall this is about";
        const QList<QByteArray> alert = noted.readAll().trimmed().split('\n');
        EXPECT_GE(logLines().indexOf(QStringLiteral("The engine made no progress for 20 s; closing it.")), 0) << logText();
        ASSERT_TRUE(model->appState().failureText().has_value()) << logText();
        EXPECT_TRUE(model->appState().failureText()->startsWith(QStringLiteral("What happened: The first-time setup did not finish: ")))
            << model->appState().failureText()->toStdString();
        EXPECT_FALSE(Paths::exists(marker()));
        // The run ended only once all of the engine's tree had.
        for (const QByteArray &line : alert) {
            const QList<QByteArray> fields = line.split(' ');
            ASSERT_EQ(fields.size(), 2) << line.toStdString();
            const qint64 pid = fields[0].toLongLong();
            EXPECT_FALSE(stillLiving(pid, fields[1])) << program.toStdString() << "'s process " << pid << " outlived the engine";
            if (stillLiving(pid, fields[1]))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        model.reset();
    }
}

} // namespace
} // namespace E2e
