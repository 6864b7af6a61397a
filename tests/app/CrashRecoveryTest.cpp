// The real program killed with SIGKILL in each phase of a first Play, then
// started again: nothing of it may keep running, and the new start must clean up
// and recover. Phases are seen from outside (the server's stalled body, files,
// /proc); the narrow ones are held still by a preloaded shim (HoldShim.c). The
// power-cut rows put the data folder on an ext4 image of its own and shut it
// down without flushing before the kill: whatever was not on the disk is lost.
#include "SingleInstance.h"
#include "support/Paths.h"
#include "testlib/ProjectShapes.h"
#include "testlib/TestHttpServer.h"
#include "testlib/TestKit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString gamePath = QStringLiteral("/brightforge-demos/cliffline-demo/archive/refs/heads/master.zip");
const QString releasePath = QStringLiteral("/godotengine/godot/releases/download/3.5.3-stable/");
const QString engineName = QStringLiteral("Godot_v3.5.3-stable_x11.64");

// A stand-in engine that stays one process (exec) in both roles, so a process
// left behind is the launcher's fault: as the editor it imports every PNG and
// waits to be closed, as the game it waits to be stopped.
const QByteArray fakeEngine = QByteArrayLiteral(R"SH(editor=no; project=""; prev=""
for a in "$@"; do
  [ "$prev" = "--path" ] && project="$a"
  [ "$a" = "--editor" ] && editor=yes
  prev="$a"
done
if [ "$editor" = yes ]; then
  echo import >> "$LV_FAKE_RUNS"
)SH") + TestSupport::fakeImportShell() + QByteArrayLiteral(R"SH(  exec sleep 600
fi
echo play >> "$LV_FAKE_RUNS"
exec sleep 600
)SH");

QByteArray zipOf(const QString &folder)
{
    return TestSupport::zipFolder(folder, TestSupport::scratchDir() + QStringLiteral("/a.zip"));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fields of /proc/<pid>/stat after the command name: state, then parent.
struct ProcStat
{
    char state = '?';
    pid_t parent = 0;
};

std::optional<ProcStat> procStat(pid_t pid)
{
    const QByteArray text = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    return ProcStat{fields[0].isEmpty() ? '?' : fields[0][0], static_cast<pid_t>(fields[1].toInt())};
}

QList<pid_t> childrenOf(pid_t parent)
{
    QList<pid_t> found;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(name.toInt(&number));
        if (!number)
            continue;
        const auto stat = procStat(pid);
        if (stat && stat->parent == parent && stat->state != 'Z')
            found.append(pid);
    }
    return found;
}

// Alive and not a zombie waiting for a reaper.
bool alive(pid_t pid)
{
    const auto stat = procStat(pid);
    return stat && stat->state != 'Z';
}

QString commandLine(pid_t pid)
{
    return QString::fromLocal8Bit(readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' ')).trimmed();
}

// Names of ours that only an interrupted run leaves.
QStringList leftovers(const QString &data, const QString &temp)
{
    QStringList found;
    for (const QString &name : QDir(data).entryList({QStringLiteral("Game.*")}, QDir::AllEntries | QDir::System))
        found << data + u'/' + name;
    for (const QString &name : QDir(data + QStringLiteral("/Engine"))
                                   .entryList({QStringLiteral("*.new-*"), QStringLiteral("*.old-*")},
                                              QDir::AllEntries | QDir::System))
        found << data + QStringLiteral("/Engine/") + name;
    for (const QString &name : QDir(temp).entryList({QStringLiteral("LanternvalePlatformer-*")}, QDir::AllEntries | QDir::System))
        found << temp + u'/' + name;
    return found;
}

// A file of at least one byte somewhere below the scratch folders of ours in temp.
bool partialDownload(const QString &temp)
{
    for (const QString &name : QDir(temp).entryList({QStringLiteral("LanternvalePlatformer-*")}, QDir::Dirs)) {
        QDirIterator it(temp + u'/' + name, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (QFileInfo(it.next()).size() > 0)
                return true;
    }
    return false;
}

class CrashRecoveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString staging = TestSupport::scratchDir();
        ProjectShapes::Shape shape;
        shape.assets = 3;
        ProjectShapes::write(staging, shape);
        m_game = ProjectShapes::zipped(staging, QStringLiteral("cliffline-demo-master"));
        const QString engineStaging = TestSupport::scratchDir();
        TestSupport::writeScript(engineStaging + u'/' + engineName, fakeEngine);
        m_engine = zipOf(engineStaging);
    }

    // A home of its own for each case.
    void freshHome()
    {
        m_home = TestSupport::scratchDir();
        for (const char *name : {"home", "data", "config", "cache", "tmp"})
            QDir().mkpath(m_home + u'/' + QLatin1String(name));
        m_data = m_home + QStringLiteral("/data/Lanternvale Platformer");
        m_temp = m_home + QStringLiteral("/tmp");
        m_runs = m_home + QStringLiteral("/runs");
        m_flag = m_home + QStringLiteral("/held");
    }

    void serve(bool stallGame, bool stallEngine)
    {
        m_server = std::make_unique<TestHttpServer>();
        route(stallGame, stallEngine);
    }

    // Sets what the server answers; a later call replaces it.
    void route(bool stallGame, bool stallEngine)
    {
        const auto body = [](const QByteArray &bytes, bool stall) {
            auto response = TestHttpServer::Response::withBody(bytes);
            if (stall) {
                // A large body, so the stall comes mid-body whatever the buffers hold.
                response.body = bytes + QByteArray(4 * 1024 * 1024, 'z');
                response.ending = TestHttpServer::Ending::Stall;
            }
            return response;
        };
        m_server->serve(gamePath, body(m_game, stallGame));
        m_server->serve(releasePath + engineName + QStringLiteral(".zip"), body(m_engine, stallEngine));
        const QByteArray sums = QCryptographicHash::hash(m_engine, QCryptographicHash::Sha512).toHex() + "  "
            + engineName.toUtf8() + ".zip\n";
        m_server->serve(releasePath + QStringLiteral("SHA512-SUMS.txt"), TestHttpServer::Response::withBody(sums));
    }

    std::unique_ptr<QProcess> launch(const QStringList &arguments, const QList<QPair<QString, QString>> &extra = {},
                                     const QString &workingFolder = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LANTERNVALE_CODE_HOST"), m_server->address());
        environment.insert(QStringLiteral("HOME"), m_home + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("TMPDIR"), m_temp);
        environment.insert(QStringLiteral("LV_FAKE_RUNS"), m_runs);
        // The window's texts, for the failure messages.
        environment.insert(QStringLiteral("LANTERNVALE_UI_PROBE"), m_home + QStringLiteral("/window.json"));
        for (const auto &[name, value] : extra)
            environment.insert(name, value);
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!workingFolder.isEmpty())
            process->setWorkingDirectory(workingFolder);
        process->start(QStringLiteral(LV_PROGRAM), arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    [[nodiscard]] int runs(const char *kind) const
    {
        return static_cast<int>(readFile(m_runs).split('\n').count(QByteArray(kind)));
    }

    // Waits for condition while noting every child the launcher has.
    bool watch(QProcess &launcher, const std::function<bool()> &condition, std::chrono::milliseconds deadline = 90s)
    {
        return TestSupport::waitFor(
            [&] {
                const auto note = [&] {
                    // A launcher that has ended has no id: its children are not the
                    // children of id 0, which are the machine's own.
                    const auto pid = static_cast<pid_t>(launcher.processId());
                    if (pid <= 0)
                        return;
                    for (const pid_t child : childrenOf(pid))
                        if (!m_children.contains(child))
                            m_children.append(child);
                };
                note();
                const bool done = launcher.state() != QProcess::Running || condition();
                note(); // a child that made the condition true is seen too
                return done;
            },
            deadline)
            && launcher.state() == QProcess::Running;
    }

    // Waits without blocking the event loop, which serves the program's downloads.
    static bool finished(QProcess &process, std::chrono::milliseconds deadline = 60s)
    {
        return TestSupport::waitFor([&] { return process.state() == QProcess::NotRunning; }, deadline);
    }

    static void end(QProcess &process)
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // The last snapshot of the window's texts.
    [[nodiscard]] std::string window() const { return readFile(m_home + QStringLiteral("/window.json")).toStdString(); }

    [[nodiscard]] QString marker() const { return m_data + QStringLiteral("/Game/.setup-v2-3.5.3-stable"); }
    [[nodiscard]] QString project() const { return m_data + QStringLiteral("/Game/cliffline-demo-master"); }

    // What a start reads as installed must be whole: project, import output, engine,
    // none of them emptied by a power cut.
    [[nodiscard]] ::testing::AssertionResult wholeWhenMarked() const
    {
        if (!QFileInfo::exists(marker()))
            return ::testing::AssertionSuccess() << "reads as needing setup";
        for (const QString &file :
             {project() + QStringLiteral("/project.godot"), project() + QStringLiteral("/assets/sprite2.png.import"),
              project() + QStringLiteral("/.import/sprite2.png.stex"), m_data + QStringLiteral("/Engine/3.5.3-stable/") + engineName})
            if (QFileInfo(file).size() <= 0)
                return ::testing::AssertionFailure() << "marked as set up with " << file.toStdString() << " missing or empty";
        return ::testing::AssertionSuccess();
    }

    QByteArray m_game;
    QByteArray m_engine;
    QString m_home, m_data, m_temp, m_runs, m_flag;
    std::unique_ptr<TestHttpServer> m_server;
    QList<pid_t> m_children;
};

} // namespace

TEST_F(CrashRecoveryTest, AKillInAnyPhaseLeavesNothingRunningAndTheNextStartRecovers)
{
    const QString shim = QStringLiteral(LV_HOLD_SHIM);
    struct Case
    {
        const char *name;
        bool stallGame = false;
        bool stallEngine = false;
        QList<QPair<QString, QString>> hold; // shim settings
        bool installedBefore = false;        // a whole, set-up game is there before the Play
        bool userFolderBefore = false;       // a Game folder without a project is there before the Play
        // The phase, seen from outside.
        std::function<bool()> reached;
        bool powerCut = false; // the data folder's file system is shut down unflushed before the kill
    };
    const auto held = [this] { return QFileInfo::exists(m_flag); };
    const QList<Case> cases{
        {"game download", true, false, {}, false, false,
         [this] { return m_server->requestCount(gamePath) == 1 && partialDownload(m_temp); }},
        {"game unpack", false, false, {{QStringLiteral("LV_HOLD_CREATE"), QStringLiteral("/Game.new-")}}, false, false, held},
        {"swap", false, false, {{QStringLiteral("LV_HOLD_RENAME"), QStringLiteral("/Game.old-")}}, false, true, held},
        {"engine download", false, true, {}, false, false,
         [this] {
             return m_server->requestCount(releasePath + engineName + QStringLiteral(".zip")) == 1
                 && partialDownload(m_temp);
         }},
        {"engine unpack", false, false, {{QStringLiteral("LV_HOLD_CREATE"), QStringLiteral("stable.new-")}}, false, false, held},
        {"import", false, false, {}, false, false, [this] { return runs("import") == 1; }},
        {"game running", false, false, {}, true, false, [this] { return runs("play") == 1; }},
        // Each right after the step, before anything later could flush it by chance.
        {"power cut after the game's swap", false, false, {{QStringLiteral("LV_HOLD_RENAME"), QStringLiteral("Platformer/Game")}},
         false, false, held, true},
        {"power cut in the swap over an earlier copy", false, false, {{QStringLiteral("LV_HOLD_RENAME"), QStringLiteral("/Game.old-")}},
         false, true, held, true},
        {"power cut after the engine's swap", false, false,
         {{QStringLiteral("LV_HOLD_RENAME"), QStringLiteral("/Engine/3.5.3-stable")}}, false, false, held, true},
        {"power cut after the marker", false, false, {{QStringLiteral("LV_HOLD_CREATE"), QStringLiteral("/.setup-v2-")}},
         false, false, held, true},
        {"power cut in the game's first seconds", false, false, {}, false, false, [this] { return runs("play") == 1; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshHome();
        TestSupport::Ext4Image disk;
        if (c.powerCut && !disk.mount(m_home + QStringLiteral("/data"))) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.name, qPrintable(disk.whyNot()));
            continue;
        }
        serve(c.stallGame, c.stallEngine);
        m_children.clear();
        const QString userFile = m_data + QStringLiteral("/Game/my notes.txt");
        if (c.userFolderBefore)
            TestSupport::writeFile(userFile, "mine\r\n");
        if (c.installedBefore) {
            // Installed by the program itself, then stopped.
            auto installer = launch({QStringLiteral("--play")});
            ASSERT_TRUE(watch(*installer, [&] { return runs("play") == 1; }));
            end(*installer);
            ASSERT_TRUE(QFileInfo::exists(marker()));
            QFile::remove(m_runs);
        }
        if (c.powerCut)
            ::sync(); // what was there before the Play is on the disk
        QList<QPair<QString, QString>> environment = c.hold;
        if (!c.hold.isEmpty()) {
            environment.append({QStringLiteral("LD_PRELOAD"), shim});
            environment.append({QStringLiteral("LV_HOLD_FLAG"), m_flag});
            environment.append({QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0")});
        }
        const int gameRequestsBefore = m_server->requestCount(gamePath);

        auto launcher = launch({QStringLiteral("--play")}, environment);
        const pid_t launcherPid = static_cast<pid_t>(launcher->processId());
        ASSERT_TRUE(watch(*launcher, [&] { return c.reached(); })) << "the phase was not reached";
        if (held()) {
            // The unpack holds inside unzip, the swap inside the launcher itself.
            const pid_t holder = static_cast<pid_t>(readFile(m_flag).trimmed().toInt());
            if (holder != launcherPid) {
                // unzip runs below its keeper, the launcher's child.
                const pid_t keeper = procStat(holder).value_or(ProcStat{}).parent;
                EXPECT_EQ(procStat(keeper).value_or(ProcStat{}).parent, launcherPid);
                EXPECT_TRUE(commandLine(holder).startsWith(QStringLiteral("/usr/bin/unzip"))) << commandLine(holder).toStdString();
            }
        }
        if (QString(c.name) == u"import" || QString(c.name) == u"game running") {
            EXPECT_FALSE(m_children.isEmpty()) << "the engine ran as the launcher's child";
        }
        if (c.powerCut) {
            ASSERT_TRUE(disk.cutPower()) << disk.whyNot().toStdString();
        }
        ::kill(launcherPid, SIGKILL);
        ASSERT_TRUE(finished(*launcher));

        // Children die with the launcher.
        for (const pid_t child : m_children)
            EXPECT_TRUE(TestSupport::waitFor([&] { return !alive(child); }, 30s))
                << "child " << child << " (" << commandLine(child).toStdString() << ") outlived the launcher";
        if (c.powerCut) {
            ASSERT_TRUE(disk.remount()) << disk.whyNot().toStdString();
        }
        EXPECT_TRUE(wholeWhenMarked());

        // The host answers in full from now on.
        route(false, false);

        // A new start cleans up, keeps what was there and reads whole or as needing setup.
        QFile::remove(m_flag);
        QFile::remove(m_home + QStringLiteral("/window.json"));
        auto next = launch({});
        const pid_t nextPid = static_cast<pid_t>(next->processId());
        // Its window is up only once it holds the data folder. The Play below must come
        // after that: a second start that gets there first takes the folder over and
        // this one hands its command line to it and quits.
        EXPECT_TRUE(watch(*next, [&] { return QFileInfo::exists(m_home + QStringLiteral("/window.json")); }))
            << "the new start never showed its window";
        EXPECT_TRUE(watch(*next, [&] { return leftovers(m_data, m_temp).isEmpty(); }, 60s))
            << leftovers(m_data, m_temp).join(u' ').toStdString();
        EXPECT_TRUE(wholeWhenMarked());
        if (c.userFolderBefore) {
            EXPECT_EQ(readFile(userFile), QByteArray("mine\r\n")) << "the copy set aside in the swap was not put back";
        }
        if (c.installedBefore) {
            EXPECT_TRUE(QFileInfo::exists(marker())) << "the installed game no longer reads as set up";
        }

        // Play, handed to the running launcher, installs what is missing and starts the game.
        const int playsBefore = runs("play");
        auto play = launch({QStringLiteral("--play")});
        EXPECT_TRUE(finished(*play));
        EXPECT_TRUE(watch(*next, [&] { return runs("play") == playsBefore + 1; })) << "the next Play did not start the game; the window:\n" << window();
        EXPECT_TRUE(QFileInfo::exists(marker()));
        if (c.installedBefore) {
            EXPECT_EQ(m_server->requestCount(gamePath), gameRequestsBefore) << "the installed game was downloaded again";
        }
        EXPECT_TRUE(leftovers(m_data, m_temp).isEmpty()) << leftovers(m_data, m_temp).join(u' ').toStdString();

        // The recovered launcher's game goes with it too.
        const QList<pid_t> running = childrenOf(nextPid);
        EXPECT_FALSE(running.isEmpty());
        end(*next);
        for (const pid_t child : running)
            EXPECT_TRUE(TestSupport::waitFor([&] { return !alive(child); }, 30s)) << "the game outlived its launcher";
        end(*next);
        end(*launcher);
    }
}

// SIGTERM from the session, SIGINT from a terminal's Ctrl+C, SIGHUP when that terminal closes.
TEST_F(CrashRecoveryTest, SigtermDuringTheSetupQuitsInOrderAndRemovesItsScratchFolders)
{
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(number));
        freshHome();
        serve(false, true);
        m_children.clear();
        auto launcher = launch({QStringLiteral("--play")});
        const auto engineArchive = releasePath + engineName + QStringLiteral(".zip");
        ASSERT_TRUE(watch(*launcher, [&] { return m_server->requestCount(engineArchive) == 1 && partialDownload(m_temp); }));

        ::kill(static_cast<pid_t>(launcher->processId()), number);
        ASSERT_TRUE(finished(*launcher));

        EXPECT_EQ(launcher->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(launcher->exitCode(), 0);
        EXPECT_TRUE(leftovers(m_data, m_temp).isEmpty()) << leftovers(m_data, m_temp).join(u' ').toStdString();
        for (const pid_t child : m_children)
            EXPECT_FALSE(alive(child)) << commandLine(child).toStdString();
        // The game it had installed stays; the engine it was fetching is not there, and nothing reads as set up.
        EXPECT_TRUE(QFileInfo::exists(project() + QStringLiteral("/project.godot")));
        EXPECT_FALSE(QFileInfo::exists(m_data + QStringLiteral("/Engine/3.5.3-stable")));
        EXPECT_FALSE(QFileInfo::exists(marker()));
        EXPECT_TRUE(TestSupport::waitFor([&] { return m_server->openConnections() == 0; }, 30s))
            << "the stalled download was left open";
    }
}

// A signal quits without asking "Quit and close the game?": nobody is there to answer.
TEST_F(CrashRecoveryTest, SigtermWhileTheGameRunsClosesItAndQuits)
{
    freshHome();
    serve(false, false);
    auto launcher = launch({QStringLiteral("--play")});
    ASSERT_TRUE(watch(*launcher, [&] { return runs("play") == 1; }));
    const QList<pid_t> running = childrenOf(static_cast<pid_t>(launcher->processId()));
    ASSERT_FALSE(running.isEmpty());

    launcher->terminate();
    EXPECT_TRUE(finished(*launcher)) << "the window:\n" << window();

    EXPECT_EQ(launcher->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher->exitCode(), 0);
    for (const pid_t child : running)
        EXPECT_TRUE(TestSupport::waitFor([&] { return !alive(child); }, 30s)) << "the game outlived an orderly quit";
    EXPECT_TRUE(leftovers(m_data, m_temp).isEmpty()) << leftovers(m_data, m_temp).join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(marker())) << "an orderly quit took the setup away";
    end(*launcher);
}

// The real engine playing a game whose script starts a child and a `setsid -f`
// daemon: when the launcher is killed, or quits by a signal, neither runs on.
TEST_F(CrashRecoveryTest, WhatTheGameStartedEndsWithTheLauncher)
{
    const QString realEngine = QStringLiteral("/usr/bin/godot3-server");
    if (!QFileInfo(realEngine).isExecutable())
        GTEST_SKIP() << "needs Debian's headless Godot 3 at " << realEngine.toStdString() << " (apt-get install godot3-server)";
    const QString engineStaging = TestSupport::scratchDir();
    ASSERT_TRUE(QFile::copy(realEngine, engineStaging + u'/' + engineName));
    m_engine = zipOf(engineStaging);

    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
        const QString marker = TestSupport::uniqueMarker();
        const QString staging = TestSupport::scratchDir();
        const QByteArray sleep = TestSupport::markedSleep(staging + QStringLiteral("/bin"), marker).toUtf8();
        ProjectShapes::Shape shape;
        shape.mainScript = "extends Node2D\n\nfunc _ready():\n"
                           "\tOS.execute(\"" + sleep + "\", [\"1000\"], false)\n"
                           "\tOS.execute(\"setsid\", [\"-f\", \"" + sleep + "\", \"1000\"], false)\n";
        ProjectShapes::write(staging + QStringLiteral("/project"), shape);
        m_game = ProjectShapes::zipped(staging + QStringLiteral("/project"), QStringLiteral("cliffline-demo-master"));
        freshHome();
        serve(false, false);

        auto launcher = launch({QStringLiteral("--play")});
        ASSERT_TRUE(watch(*launcher, [&] { return TestSupport::processesWith(marker).size() == 2; }, 180s))
            << "the game did not start both; the window:\n" << window();
        ::kill(static_cast<pid_t>(launcher->processId()), signal);
        ASSERT_TRUE(finished(*launcher));
        EXPECT_TRUE(TestSupport::waitFor([&] { return TestSupport::processesWith(marker).isEmpty(); }, 30s))
            << TestSupport::processesWith(marker).size() << " of the game's processes outlived the launcher";
        TestSupport::killProcessesWith(marker);
        end(*launcher);
    }
}

namespace {

// Sets environment variables of this test process until it goes, for the
// launcher's own rules (tag, socket path) computed here as the child would.
struct ScopedEnvironment
{
    explicit ScopedEnvironment(const QList<QPair<QString, QString>> &values)
    {
        for (const auto &[name, value] : values) {
            const QByteArray key = name.toUtf8();
            m_saved.append({key, qEnvironmentVariableIsSet(key.constData()) ? std::optional(qgetenv(key.constData())) : std::nullopt});
            qputenv(key.constData(), QFile::encodeName(value));
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto &[key, value] : m_saved) {
            if (value)
                qputenv(key.constData(), *value);
            else
                qunsetenv(key.constData());
        }
    }
    QList<QPair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// Scratch folders with tag in temp that hold a file of at least one byte.
bool partialDownloadTagged(const QString &temp, const QString &tag)
{
    for (const QString &name : QDir(temp).entryList({QStringLiteral("LanternvalePlatformer-") + tag + QStringLiteral("-*")}, QDir::Dirs)) {
        QDirIterator it(temp + u'/' + name, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (QFileInfo(it.next()).size() > 0)
                return true;
    }
    return false;
}

QStringList tagged(const QString &temp, const QString &tag)
{
    return QDir(temp).entryList({QStringLiteral("LanternvalePlatformer-") + tag + QStringLiteral("-*")}, QDir::AllEntries | QDir::System);
}

QStringList topLevel()
{
    return QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// TMPDIR and XDG_RUNTIME_DIR name folders that do not exist: the download's
// scratch folder goes to /tmp, the hand-over socket to a private folder in the
// cache folder (in /tmp when that path is too long for a socket, as a scratch
// home's is), and nothing is made where they pointed or at the top of the file system.
TEST_F(CrashRecoveryTest, AMissingTemporaryFolderMakesNothingOutsideTheScratchFolders)
{
    freshHome();
    serve(true, false);
    const QString missing = m_home + QStringLiteral("/missing");
    const QList<QPair<QString, QString>> environment{
        {QStringLiteral("TMPDIR"), missing + QStringLiteral("/tmp")},
        // Beside existing folders, so that making it would succeed.
        {QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/run")},
    };
    QString tag, socket;
    {
        ScopedEnvironment same(environment + QList<QPair<QString, QString>>{{QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data")},
                                                                          {QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/cache")}});
        tag = Paths::scratchTag();
        socket = SingleInstance::socketPath(Paths::root());
    }
    const QString temp = QStringLiteral("/tmp");
    ASSERT_TRUE(socket.startsWith(temp + QStringLiteral("/lanternvale-platformer-"))
                || socket.startsWith(m_home + QStringLiteral("/cache/lanternvale-platformer-")))
        << socket.toStdString();
    ASSERT_TRUE(tagged(temp, tag).isEmpty());
    const QStringList topBefore = topLevel();

    auto launcher = launch({QStringLiteral("--play")}, environment);
    ASSERT_TRUE(watch(*launcher, [&] { return m_server->requestCount(gamePath) == 1 && partialDownloadTagged(temp, tag); }))
        << "the download never reached a scratch folder in /tmp; the window:\n" << window();
    EXPECT_TRUE(QFileInfo::exists(socket)) << socket.toStdString();
    const QFileInfo socketFolder(QFileInfo(socket).path());
    EXPECT_EQ(socketFolder.permissions() & 0x0077, QFileDevice::Permissions()) << "the socket's folder is open to others";
    EXPECT_FALSE(Paths::exists(missing));
    EXPECT_FALSE(Paths::exists(m_home + QStringLiteral("/run")));

    launcher->terminate();
    ASSERT_TRUE(finished(*launcher));
    EXPECT_EQ(launcher->exitCode(), 0);
    EXPECT_EQ(tagged(temp, tag), QStringList()) << "the scratch folder in /tmp was left behind";
    EXPECT_FALSE(QFileInfo::exists(socket));
    EXPECT_FALSE(Paths::exists(missing));
    EXPECT_FALSE(Paths::exists(m_home + QStringLiteral("/run")));
    EXPECT_EQ(topLevel(), topBefore);
    end(*launcher);
}

// Two data folders, one temporary folder: the second launcher's start-up clean-up
// removes its own leftover and leaves the first one's download running.
TEST_F(CrashRecoveryTest, ASecondDataFolderLeavesTheFirstsDownloadRunning)
{
    freshHome();
    serve(true, false);
    const QString otherData = m_home + QStringLiteral("/data-b");
    QString firstTag, secondTag;
    {
        ScopedEnvironment first({{QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data")}});
        firstTag = Paths::scratchTag();
    }
    {
        ScopedEnvironment second({{QStringLiteral("XDG_DATA_HOME"), otherData}});
        secondTag = Paths::scratchTag();
    }
    ASSERT_NE(firstTag, secondTag);

    auto first = launch({QStringLiteral("--play")});
    ASSERT_TRUE(watch(*first, [&] { return m_server->requestCount(gamePath) == 1 && partialDownloadTagged(m_temp, firstTag); }))
        << "the first launcher's download did not start; the window:\n" << window();
    const QStringList downloading = tagged(m_temp, firstTag);
    // A leftover of an earlier, killed run of the second launcher.
    const QString leftover = m_temp + QStringLiteral("/LanternvalePlatformer-") + secondTag + QStringLiteral("-4B5A-4978-8796-A5B4C3D2E1F0");
    TestSupport::writeFile(leftover + QStringLiteral("/.master.zip.part"), "partial");

    auto second = launch({}, {{QStringLiteral("XDG_DATA_HOME"), otherData},
                              {QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config-b")}});
    EXPECT_TRUE(watch(*second, [&] { return !Paths::exists(leftover); })) << "the second launcher kept its own leftover";

    EXPECT_EQ(tagged(m_temp, firstTag), downloading) << "the first launcher's scratch folder was touched";
    EXPECT_TRUE(partialDownloadTagged(m_temp, firstTag));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(m_server->openConnections(), 1) << "the first launcher's download was cut";
    end(*second);
    end(*first);
}

// On a slow disk the start-up read of the data folder outlasts the building of
// the window: the window must not show a phase the disk does not hold meanwhile.
TEST_F(CrashRecoveryTest, AnInstalledGameReadsReadyFromTheFirstFrameOnASlowDisk)
{
    freshHome();
    serve(false, false);
    auto installer = launch({QStringLiteral("--play")});
    ASSERT_TRUE(watch(*installer, [&] { return runs("play") == 1; }));
    end(*installer);
    ASSERT_TRUE(QFileInfo::exists(marker()));
    const QString probe = m_home + QStringLiteral("/window.json");
    QFile::remove(probe);

    auto launcher = launch({}, {{QStringLiteral("LD_PRELOAD"), QStringLiteral(LV_HOLD_SHIM)},
                                {QStringLiteral("LV_SLOW_OPEN"), QStringLiteral("project.godot")},
                                {QStringLiteral("LV_SLOW_MS"), QStringLiteral("3000")},
                                {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0")}});
    // Every window snapshot the probe writes until the phase is shown.
    QList<QByteArray> shown;
    const auto readyShown = [&] {
        const QByteArray snapshot = readFile(probe);
        if (snapshot.contains("\"windows\":[{") && (shown.isEmpty() || shown.last() != snapshot))
            shown.append(snapshot);
        return snapshot.contains("\"text\":\"Ready\"");
    };
    EXPECT_TRUE(watch(*launcher, readyShown)) << "the window:\n" << window();
    ASSERT_FALSE(shown.isEmpty());
    for (const QByteArray &snapshot : shown)
        EXPECT_FALSE(snapshot.contains("\"text\":\"Not downloaded\"")) << "an installed game showed:\n"
                                                                      << snapshot.toStdString();
    EXPECT_TRUE(shown.first().contains("\"text\":\"Ready\"")) << shown.first().toStdString();
    end(*launcher);
}

// XDG folder variables that hold relative paths are invalid by the XDG rules:
// a whole first Play and an orderly quit write nothing into the working folder,
// and the data and settings go to the defaults under the home folder.
TEST_F(CrashRecoveryTest, RelativeXdgFoldersAreIgnoredAndNothingLandsInTheWorkingFolder)
{
    freshHome();
    serve(false, false);
    const QString work = TestSupport::scratchDir();
    const QString home = m_home + QStringLiteral("/home");
    m_data = home + QStringLiteral("/.local/share/Lanternvale Platformer");
    auto launcher = launch({QStringLiteral("--play")},
                           {{QStringLiteral("XDG_DATA_HOME"), QStringLiteral("data")},
                            {QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("./config")},
                            {QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("cache")},
                            {QStringLiteral("XDG_STATE_HOME"), QStringLiteral("state")},
                            {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("run")},
                            {QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("share:/usr/share")}},
                           work);
    EXPECT_TRUE(watch(*launcher, [&] { return runs("play") == 1; })) << "the window:\n" << window();
    launcher->terminate(); // an orderly quit writes the settings too
    EXPECT_TRUE(finished(*launcher));
    EXPECT_EQ(launcher->exitStatus(), QProcess::NormalExit);

    QStringList inWork;
    for (QDirIterator it(work, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        inWork.append(it.next());
    EXPECT_TRUE(inWork.isEmpty()) << "written into the working folder:\n" << inWork.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(marker())) << "the game was not set up under the home folder";
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/.config/Lanternvale/Lanternvale Platformer.conf")).isFile());
    EXPECT_FALSE(QFileInfo::exists(m_home + QStringLiteral("/data/Lanternvale Platformer")));
    end(*launcher);
}
