// What the engine leaves running, with the real engine: a game's own children
// and daemons after Stop, and the windowed engine that stalls on an alert when
// the X server has no GLX.

#include "E2eTestKit.h"

#include "testlib/ProjectShapes.h"

#include <QFile>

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
    // Godot 3 keeps its imported files in a folder of this name, which it cannot create while a
    // plain file holds the name, so the two assets stay unimported.
    TestSupport::writeFile(project + QStringLiteral("/.import"), "not a folder\n");
    ASSERT_TRUE(startMirror(project));
    AppTiming timing;
    timing.importStall = std::chrono::seconds(15);
    makeModel(timing);
    model->play();
    ASSERT_TRUE(waitForFlowEnd()) << logText();

    EXPECT_GE(logLines().indexOf(QStringLiteral("The engine made no progress for 15 s; closing it.")), 0) << logText();
    ASSERT_TRUE(model->failureText().has_value()) << logText();
    EXPECT_TRUE(model->failureText()->startsWith(
        QStringLiteral("What happened: The first-time setup did not finish: 2 game assets were not imported")))
        << model->failureText()->toStdString();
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

// The living xmessage processes that show on display.
QList<qint64> alertsOn(const QString &display)
{
    QList<qint64> found;
    for (const qint64 pid : TestSupport::processesWith(QStringLiteral("xmessage"))) {
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        // The environment is a run of NUL-ended entries, compared whole, so display :9 does not
        // match DISPLAY=:99. A process that ended since the listing fails to open and is left out.
        if (environment.open(QIODevice::ReadOnly)
            && environment.readAll().split('\0').contains(QByteArrayLiteral("DISPLAY=") + display.toLatin1()))
            found.append(pid);
    }
    return found;
}

TEST_F(ProcessTree, AWindowedEngineStuckOnItsAlertFailsTheSetupAndTakesTheAlertAlong)
{
    const QString windowedEngine = QStringLiteral("/usr/bin/godot3");
    if (!QFileInfo(windowedEngine).isExecutable())
        GTEST_SKIP() << "needs Debian's windowed Godot 3 at " << windowedEngine.toStdString() << " (apt-get install godot3)";
    if (QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty())
        GTEST_SKIP() << "needs xmessage (apt-get install x11-utils), which the engine shows its alert with";
    XServerWithoutGlx server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "needs Xvfb (apt-get install xvfb)";
    const QByteArray previousDisplay = qgetenv("DISPLAY");
    // Set before the engine is started, because a child process takes its environment at the
    // start.
    qputenv("DISPLAY", server.display().toLatin1());

    ASSERT_TRUE(startMirror(QStringLiteral("demo-game"), windowedEngine));
    AppTiming timing;
    timing.importStall = std::chrono::seconds(20);
    makeModel(timing);
    model->play();
    bool alertSeen = false;
    const bool ended = TestSupport::waitFor(
        [&] {
            // Latched, because the alert is expected to go away with the engine, and a look after
            // the flow's end would then find nothing.
            alertSeen = alertSeen || !alertsOn(server.display()).isEmpty();
            return !model->isFlowRunning();
        },
        flowDeadline);
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so the two are put back differently. This stands ahead of the assertion on ended,
    // which may leave the test.
    if (previousDisplay.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", previousDisplay);
    ASSERT_TRUE(ended) << logText();

    EXPECT_TRUE(alertSeen) << "the engine showed no alert: not the stall this is about";
    EXPECT_GE(logLines().indexOf(QStringLiteral("The engine made no progress for 20 s; closing it.")), 0) << logText();
    ASSERT_TRUE(model->failureText().has_value()) << logText();
    EXPECT_TRUE(model->failureText()->startsWith(QStringLiteral("What happened: The first-time setup did not finish: ")))
        << model->failureText()->toStdString();
    EXPECT_FALSE(Paths::exists(marker()));
    EXPECT_EQ(alertsOn(server.display()), QList<qint64>()) << "the engine's alert outlived the engine";
    for (const qint64 pid : alertsOn(server.display()))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace
} // namespace E2e
