// The engine is an X11 program: without a display, the import and the game fail at once.

#include "core/CoreTestKit.h"

#include "core/flow/DisplayCheck.h"
#include "install/EngineManager.h"
#include "support/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <optional>

using namespace CoreKit;

namespace {

// A display number where no X server is: no local socket and nothing on its TCP port.
QByteArray deadDisplay()
{
    for (int n = 1000 + int(QCoreApplication::applicationPid() % 3000); n < 5000; ++n) {
        QTcpServer probe;
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) && probe.listen(QHostAddress::LocalHost, quint16(6000 + n)))
            return ':' + QByteArray::number(n); // the port closes with the probe
    }
    return {};
}

class DisplayCheckTest : public CoreTest
{
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        if (qEnvironmentVariableIsSet("DISPLAY"))
            m_display = qgetenv("DISPLAY");
    }
    void TearDown() override
    {
        if (m_display)
            qputenv("DISPLAY", *m_display);
        else
            qunsetenv("DISPLAY");
        CoreTest::TearDown();
    }

    // Debian's windowed Godot in the place of the official one: the same kind of X11 program.
    static void installWindowedEngine()
    {
        const QString program = EngineManager(false).folder() + QStringLiteral("/Godot_v3.5.3-stable_x11.64");
        QDir().mkpath(QFileInfo(program).path());
        QFile::remove(program);
        ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/godot3"), program));
    }

private:
    std::optional<QByteArray> m_display;
};

TEST_F(DisplayCheckTest, WithoutAnX11DisplayTheEngineNeverStartsAndTheMarkerStays)
{
    const QByteArray dead = deadDisplay();
    ASSERT_FALSE(dead.isEmpty());
    struct Row
    {
        const char *name;
        std::optional<QByteArray> display; // nothing = unset
        bool imported;                     // false: an asset lacks its import, so the setup would run
    };
    const Row rows[] = {
        {"DISPLAY unset, ready to play", std::nullopt, true},
        {"DISPLAY names a display nobody serves, ready to play", dead, true},
        {"DISPLAY unset, the setup due", std::nullopt, false},
        {"an empty DISPLAY, the setup due", QByteArray(), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Paths::removeQuietly(Paths::root());
        const QString project = installGame({}, row.imported);
        installWindowedEngine();
        writeMarker(false);
        if (row.display)
            qputenv("DISPLAY", *row.display);
        else
            qunsetenv("DISPLAY");
        makeModel();
        phases.clear();

        playToEnd();

        EXPECT_EQ(model->appState().phase(), Phase::needs(DisplayCheck::noDisplayMessage));
        EXPECT_EQ(logLines().last(), QStringLiteral("Error: ") + DisplayCheck::noDisplayMessage);
        EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
        // Neither the import nor the game began: no phase of theirs, no engine output, nothing imported.
        EXPECT_FALSE(phases.contains(Phase(Phase::Kind::SettingUp)));
        EXPECT_FALSE(phases.contains(Phase(Phase::Kind::Playing)));
        for (const QString &line : logLines()) {
            EXPECT_FALSE(line.startsWith(QStringLiteral("Godot Engine"))) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("Starting: Godot"))) << line.toStdString();
        }
        if (!row.imported) {
            EXPECT_FALSE(QFileInfo::exists(project + QStringLiteral("/.import")));
        }
        model.reset();
    }
}

TEST_F(DisplayCheckTest, AnEngineThatNeedsNoDisplayRunsWithoutOne)
{
    installGame({}, true);
    installEngine(false); // the fake engine, a script
    writeMarker(false);
    qunsetenv("DISPLAY");
    control(QStringLiteral("play-seconds"), "2"); // past the watch
    makeModel();

    playToEnd();

    EXPECT_EQ(engineRuns().size(), 1);
    EXPECT_TRUE(logContains(QStringLiteral("Game closed normally.")));
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
}

} // namespace
