// What the user's data must survive: refused updates, kills halfway, a second
// launcher, saves kept in the game folder and a linked data folder.

#include "core/CoreTestKit.h"

#include "core/DataLock.h"
#include "core/DataLockTestAccess.h"
#include "core/StartupRecovery.h"
#include "install/EngineManager.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "testlib/TestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace CoreKit;

namespace {

// Run as a second launcher by the lock test: takes the data lock, says so and
// holds it until killed. Decided before main(), so nothing else of the test runs.
[[maybe_unused]] const bool lockHolder = [] {
    // The variable is set only in the environment of the child process. In the normal test run the
    // initializer returns false here and main() goes on as usual; the constant's value is not
    // used, only this side effect.
    if (qEnvironmentVariableIsEmpty("LV_TEST_HOLD_DATA_LOCK"))
        return false;
    const bool taken = DataLock::acquire();
    std::fputs(taken ? "locked\n" : "busy\n", stdout);
    // Standard output is a pipe here and therefore buffered. Without the flush the line would stay
    // in this process, which never exits by itself, and the parent would wait for it in vain.
    std::fflush(stdout);
    if (taken) {
        // pause() returns after a handled signal, so the loop keeps the process, and with it the
        // lock, alive until it is killed.
        for (;;)
            ::pause();
    }
    // Reached only when the lock was already taken. It ends the process without running
    // destructors or exit handlers, so main() and the tests never start in the child.
    std::_Exit(3);
}();

// A sample in the shape that the swap and scratch folders carry at the end of their names, for
// example Game.old-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.
const QString uuid = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

// A model made after this call starts in Ready. Tests that need an interrupted state begin here
// and then move or lock something.
void installReadyGame(const TestGame &game = {})
{
    installGame(game, true);
    installEngine(false);
    writeMarker(false);
}

// The game's archive with a hidden file of its own beside the project's files.
QByteArray archiveWithHiddenFile(const TestGame &game)
{
    // The project goes below archiveTop, as in the downloaded archive. The zip is written to a
    // second scratch folder so that it cannot end up inside the folder being packed.
    const QString staging = TestSupport::scratchDir();
    writeProject(staging + QLatin1Char('/') + archiveTop, game);
    TestSupport::writeFile(staging + QLatin1Char('/') + archiveTop + QStringLiteral("/.hidden/settings.cfg"), "from the archive");
    return zipFolder(staging, TestSupport::scratchDir() + QStringLiteral("/master.zip"));
}

QStringList entries(const QString &folder)
{
    // Hidden and system entries are listed too, so a leftover whose name starts with a dot or a
    // broken link cannot go unnoticed. Sorting by name lets callers compare the result with a
    // fixed list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class RecoveryTest : public CoreTest
{
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        DataLockTestAccess::release();
    }

    // A new start finds the phase, then the next case begins with no data.
    void expectAfterRestartThenClear(const Phase &phase)
    {
        model.reset();
        makeModel();
        EXPECT_EQ(model->appState().phase(), phase);
        model.reset();
        Paths::removeQuietly(Paths::root());
    }
};

// ---- A refused update keeps the set-up game ------------------------------------

TEST_F(RecoveryTest, ARefusedUpdateKeepsTheInstalledSetUpGame)
{
    struct Case
    {
        const char *name;
        QByteArray archive;
        QString message;
    };
    TestGame godot4;
    godot4.configVersion = 5;
    const QString staging = TestSupport::scratchDir();
    writeProject(staging + QLatin1Char('/') + archiveTop, {});
    TestSupport::writeFile(staging + QLatin1Char('/') + archiveTop + QStringLiteral("/project.godot"), "\xff\xfe not text\r\n");
    const QByteArray unreadable = zipFolder(staging, TestSupport::scratchDir() + QStringLiteral("/unreadable.zip"));
    const QList<Case> cases{
        {"Godot4", gameArchive(godot4),
         QStringLiteral("This game is made for Godot 4, but this app only knows how to install Godot 3.")},
        {"Unreadable", unreadable, QStringLiteral("The downloaded folder has no readable project.godot.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serveEverything();
        server->serve(gamePath, TestHttpServer::Response::withBody(c.archive));
        installReadyGame();
        const QString marker = markerFile(false);
        makeModel();
        ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));

        model->updateGame();
        waitForFlowEnd();

        EXPECT_EQ(model->appState().phase(), Phase::needs(c.message)) << logLines().join('\n').toStdString();
        EXPECT_TRUE(QFileInfo::exists(marker));
        EXPECT_TRUE(QFileInfo::exists(installedProject() + QStringLiteral("/assets/sprite0.png")));
        EXPECT_EQ(entries(Paths::root()), (QStringList{QStringLiteral("Engine"), QStringLiteral("Game")}));
        EXPECT_TRUE(engineRuns().isEmpty());
        // A new start still finds the game installed and set up.
        expectAfterRestartThenClear(Phase(Phase::Kind::Ready));
    }
}

// ---- Start-up recovery ------------------------------------------------------------

TEST_F(RecoveryTest, AStartAfterAKillInTheSwapPutsTheAsideCopyBackAndRemovesOurLeftovers)
{
    installReadyGame();
    const QString game = Paths::gameFolder();
    const QString aside = game + QStringLiteral(".old-") + uuid;
    Paths::move(game, aside);
    // A staged copy, an unpacked engine, an old engine, a scratch folder: all ours.
    const QString staged = game + QStringLiteral(".new-") + uuid;
    writeProject(staged + QLatin1Char('/') + archiveTop, {});
    const QString engineNew = EngineManager(false).folder() + QStringLiteral(".new-") + uuid;
    const QString engineOld = EngineManager(true).folder() + QStringLiteral(".old-") + uuid;
    TestSupport::writeFile(engineNew + QStringLiteral("/godot"), "x");
    TestSupport::writeFile(engineOld + QStringLiteral("/godot"), "x");
    const QString scratch = QDir::tempPath() + QStringLiteral("/LanternvalePlatformer-") + Paths::scratchTag() + uuid.mid(8);
    TestSupport::writeFile(scratch + QStringLiteral("/.master.zip.part"), "partial");
    // A scratch folder of a launcher of another data folder sharing the temporary folder.
    ASSERT_NE(uuid.left(8), Paths::scratchTag());
    const QString othersScratch = QDir::tempPath() + QStringLiteral("/LanternvalePlatformer-") + uuid;
    TestSupport::writeFile(othersScratch + QStringLiteral("/.master.zip.part"), "theirs");
    // Not ours, or links with our names: left alone, never followed.
    const QString outside = TestSupport::scratchDir();
    TestSupport::writeFile(outside + QStringLiteral("/keep.txt"), "keep");
    const QString linkedLeftover = game + QStringLiteral(".new-") + QStringLiteral("00000000-0000-0000-0000-000000000000");
    ASSERT_TRUE(QFile::link(outside, linkedLeftover));
    const QString notOurs = Paths::root() + QStringLiteral("/Game.new-notauuid");
    TestSupport::writeFile(notOurs + QStringLiteral("/mine.txt"), "mine");
    const QString otherTemp = QDir::tempPath() + QStringLiteral("/LanternvalePlatformer-keep");
    TestSupport::writeFile(otherTemp + QStringLiteral("/a"), "a");

    makeModel();

    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
    EXPECT_TRUE(QFileInfo::exists(installedProject() + QStringLiteral("/project.godot")));
    EXPECT_TRUE(logContains(QStringLiteral("Put back the game from an interrupted update: Game.old-") + uuid));
    for (const QString &leftover : {staged, engineNew, engineOld, scratch, linkedLeftover}) {
        EXPECT_TRUE(TestSupport::waitFor([&] { return !Paths::exists(leftover); })) << leftover.toStdString();
        EXPECT_TRUE(TestSupport::waitFor([&] {
            return logContains(QStringLiteral("Removed a leftover of an interrupted run: ") + leftover);
        })) << leftover.toStdString();
    }
    EXPECT_FALSE(Paths::exists(aside));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    EXPECT_TRUE(QFileInfo::exists(notOurs + QStringLiteral("/mine.txt")));
    EXPECT_TRUE(QFileInfo::exists(otherTemp + QStringLiteral("/a")));
    EXPECT_TRUE(QFileInfo::exists(othersScratch + QStringLiteral("/.master.zip.part")));
    Paths::removeQuietly(othersScratch);
    EXPECT_TRUE(QFileInfo::exists(EngineManager(false).executable().value_or(QString())));
    Paths::removeQuietly(otherTemp);
    Paths::removeQuietly(outside);
}

// Run as root, a folder with one of our names that another user made is theirs.
TEST_F(RecoveryTest, OnlyLeftoversOfThisUserAreRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    installReadyGame();
    const QString ours = Paths::gameFolder() + QStringLiteral(".new-") + uuid;
    TestSupport::writeFile(ours + QStringLiteral("/a"), "a");
    const QString theirsInData = Paths::engineFolder() + QStringLiteral("/3.5.3-stable.old-") + uuid;
    const QString theirsInTemp = QDir::tempPath() + QStringLiteral("/LanternvalePlatformer-") + Paths::scratchTag() + uuid.mid(8);
    for (const QString &theirs : {theirsInData, theirsInTemp}) {
        TestSupport::writeFile(theirs + QStringLiteral("/theirs.txt"), "theirs");
        for (const QString &path : {theirs, theirs + QStringLiteral("/theirs.txt")})
            ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0) << "nobody";
    }

    makeModel();
    ASSERT_TRUE(TestSupport::waitFor([&] { return logContains(QStringLiteral("Removed a leftover of an interrupted run: ") + ours); }));
    model.reset(); // waits for the clean-up to end

    EXPECT_FALSE(Paths::exists(ours));
    for (const QString &theirs : {theirsInData, theirsInTemp}) {
        EXPECT_TRUE(QFileInfo::exists(theirs + QStringLiteral("/theirs.txt"))) << theirs.toStdString();
        Paths::removeQuietly(theirs);
    }
}

// An aside copy the swap could not delete: the next start removes it, opening
// the folders the game closed; what no one can delete is named in the log.
TEST_F(RecoveryTest, AnAsideCopyLeftBehindIsRemovedAtTheNextStartOrItsObstacleNamed)
{
    installReadyGame();
    const QString aside = Paths::gameFolder() + QStringLiteral(".old-") + uuid;
    const QString closed = aside + QStringLiteral("/saves/closed");
    const QString held = closed + QStringLiteral("/slot.sav");
    TestSupport::writeFile(held, "save");
    TestSupport::writeFile(aside + QStringLiteral("/shut/inner/x"), "x");
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(aside + QStringLiteral("/shut")).constData(), 0), 0);
    ASSERT_NE(QFileInfo::exists(held), false);

    // Root deletes from read-only folders anyway; a file marked immutable stops it.
    const bool immutable = ::geteuid() == 0
        && QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), held}) == 0;
    if (immutable) {
        makeModel();
        const QString expected = QStringLiteral("Could not remove the leftover %1 of an interrupted run: %2: ").arg(aside, held);
        EXPECT_TRUE(TestSupport::waitFor([&] {
            const QStringList lines = logLines();
            return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(expected); });
        })) << logLines().join(QLatin1Char('\n')).toStdString();
        model.reset();
        EXPECT_TRUE(QFileInfo::exists(held));
        ASSERT_EQ(QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), held}), 0);
    }

    makeModel();
    EXPECT_TRUE(TestSupport::waitFor([&] { return logContains(QStringLiteral("Removed a leftover of an interrupted run: ") + aside); }))
        << logLines().join(QLatin1Char('\n')).toStdString();
    model.reset();
    EXPECT_FALSE(Paths::exists(aside));
    if (Paths::exists(aside)) {
        ::chmod(QFile::encodeName(closed).constData(), 0755);
        ::chmod(QFile::encodeName(aside + QStringLiteral("/shut")).constData(), 0755);
    }
}

TEST_F(RecoveryTest, AStartLeftForLaterStillRecoversBeforeAnyActionTouchesTheDataFolder)
{
    // The program's start: the recovery and the first read run on a worker;
    // the leftovers and the size wait for the window. Play may come first, as
    // --play or a second launcher's hand-over does.
    struct Case
    {
        const char *name;
        bool playAtOnce; // before the worker's result has been taken
    };
    for (const Case c : {Case{"play after the start-up", false}, Case{"play before the start-up is taken", true}}) {
        SCOPED_TRACE(c.name);
        installReadyGame();
        const QString game = Paths::gameFolder();
        const QString aside = game + QStringLiteral(".old-") + uuid;
        Paths::move(game, aside);
        const QString staged = game + QStringLiteral(".new-") + uuid;
        writeProject(staged + QLatin1Char('/') + archiveTop, {});

        makeModel(fastTiming(), AppModel::Start::Later);
        EXPECT_FALSE(ModelTestAccess::isStartedUp(*model));
        EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded)); // nothing read yet
        model->startUp();
        if (!c.playAtOnce) {
            ASSERT_TRUE(TestSupport::waitFor([this] { return ModelTestAccess::isStartedUp(*model); }));
        }
        EXPECT_TRUE(Paths::exists(staged)) << "leftovers wait for the window";
        EXPECT_EQ(model->appState().installedSize(), QString());

        // Ready, from the game put back: Play starts it rather than downloading anything.
        playToEnd();
        EXPECT_TRUE(ModelTestAccess::isStartedUp(*model));
        EXPECT_TRUE(logContains(QStringLiteral("Put back the game from an interrupted update: Game.old-") + uuid));
        EXPECT_EQ(phases.value(0), Phase(Phase::Kind::Ready));
        EXPECT_TRUE(phases.contains(Phase(Phase::Kind::Playing)));
        EXPECT_FALSE(std::any_of(phases.begin(), phases.end(), [](const Phase &phase) { return phase.kind() == Phase::Kind::Downloading; }));
        EXPECT_EQ(engineRuns().size(), 1);

        model->startBackgroundWork();
        EXPECT_TRUE(TestSupport::waitFor([&] { return !Paths::exists(staged); }));
        EXPECT_TRUE(TestSupport::waitFor([this] { return !model->appState().installedSize().isEmpty(); }));

        model.reset();
        phases.clear();
        Paths::removeQuietly(Paths::root());
        Paths::removeQuietly(controlDir + QStringLiteral("/args"));
    }
}

// Only a folder set aside by our own swap is put back: a link under that name
// could lead anywhere, and what it leads to is not ours to move.
TEST_F(RecoveryTest, ALinkNamedLikeTheAsideCopyIsNeverPutBack)
{
    const QString game = Paths::gameFolder();
    ASSERT_FALSE(Paths::exists(game));
    const QString outside = TestSupport::scratchDir();
    writeProject(outside + QLatin1Char('/') + archiveTop, {});
    const QString link = game + QStringLiteral(".old-") + uuid;
    Paths::ensure(Paths::root());
    ASSERT_TRUE(QFile::link(outside, link));

    makeModel();

    EXPECT_FALSE(Paths::exists(game));
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
    EXPECT_FALSE(logContains(QStringLiteral("Put back the game from an interrupted update: Game.old-") + uuid));
    // Removed as a leftover like any other of our names, without following it.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return logContains(QStringLiteral("Removed a leftover of an interrupted run: ") + link);
    }));
    EXPECT_FALSE(Paths::exists(link));
    EXPECT_TRUE(QFileInfo(outside).isDir() && !QFileInfo(outside).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QLatin1Char('/') + archiveTop + QStringLiteral("/project.godot")));
    Paths::removeQuietly(outside);
}

TEST_F(RecoveryTest, ARemovalCutShortNeverReadsAsInstalled)
{
    // The removal stops at a folder that cannot lose its entries, as a kill halfway would.
    for (const bool reinstall : {false, true}) {
        SCOPED_TRACE(reinstall ? "reinstall" : "remove everything");
        installReadyGame();
        const QString locked = reinstall ? EngineManager(false).folder() : installedProject() + QStringLiteral("/assets");
        const bool root = ::geteuid() == 0;
        if (root) {
            if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), locked}) != 0)
                GTEST_SKIP() << "running as root without chattr +i";
        } else {
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        }
        makeModel();
        ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));

        if (reinstall)
            model->reinstall();
        else
            model->removeEverything();
        waitForFlowEnd();

        if (root)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), locked});
        else
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_TRUE(model->appState().phase().message().startsWith(QStringLiteral("Could not remove the files: ")))
            << model->appState().phase().message().toStdString();
        EXPECT_FALSE(QFileInfo::exists(markerFile(false)));
        expectAfterRestartThenClear(Phase(Phase::Kind::NotDownloaded));
    }
}

// ---- One launcher at a time --------------------------------------------------------

TEST_F(RecoveryTest, ASecondLauncherRefusesEveryActionWhileTheFirstHoldsTheDataFolder)
{
    serveEverything();
    installReadyGame();
    control(QStringLiteral("play-seconds"), "1.6");
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LV_TEST_HOLD_DATA_LOCK"), QStringLiteral("1"));
    holder.setProcessEnvironment(environment);
    holder.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(TestSupport::waitFor([&] { return holder.canReadLine() || holder.state() != QProcess::Running; }));
    ASSERT_EQ(holder.readLine(), QByteArray("locked\n"));

    services.defaultAnswer = true;
    makeModel();
    const QString busy = DataLock::busyMessage();
    model->play();
    EXPECT_EQ(model->appState().phase(), Phase::needs(busy));
    for (const auto &action : {&AppModel::updateGame, &AppModel::reinstall, &AppModel::removeEverything}) {
        (model.get()->*action)();
        EXPECT_FALSE(model->flow().isRunning());
        EXPECT_EQ(model->appState().phase(), Phase::needs(busy));
    }
    EXPECT_TRUE(services.alerts.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
    EXPECT_TRUE(Paths::exists(EngineManager(false).folder()));
    EXPECT_TRUE(engineRuns().isEmpty());
    EXPECT_EQ(server->requestCount(gamePath), 0);

    // Its owner gone, the lock is taken over.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished());
    playToEnd();
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logLines().join('\n').toStdString();
    EXPECT_EQ(engineRuns().size(), 1);
}

// ---- Saves in the game folder ---------------------------------------------------------

TEST_F(RecoveryTest, UpdateAndReinstallCarryTheSavesOfAnUnnamedProject)
{
    TestGame unnamed;
    unnamed.name.clear();
    unnamed.assets = 2;
    for (const bool reinstall : {false, true}) {
        SCOPED_TRACE(reinstall ? "reinstall" : "update");
        serveEverything(unnamed);
        server->serve(gamePath, TestHttpServer::Response::withBody(archiveWithHiddenFile(unnamed)));
        control(QStringLiteral("play-seconds"), "1.6");
        makeModel();
        playToEnd();
        ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logLines().join('\n').toStdString();
        const QString project = installedProject();
        // What the game saved, and what the engine's import wrote.
        TestSupport::writeFile(project + QStringLiteral("/savegame.save"), "level 3");
        TestSupport::writeFile(project + QStringLiteral("/saves/slot 1/state.json"), "{}\r\n");
        ASSERT_TRUE(QFileInfo::exists(project + QStringLiteral("/assets/sprite0.png.import")));
        // The next version drops one asset and changes the project file.
        TestGame next = unnamed;
        next.assets = 1;
        server->serve(gamePath, TestHttpServer::Response::withBody(gameArchive(next)));

        services.defaultAnswer = true;
        if (reinstall)
            model->reinstall();
        else
            model->updateGame();
        waitForFlowEnd();

        ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logLines().join('\n').toStdString();
        EXPECT_TRUE(logContains(QStringLiteral("Kept 2 files the game saved in its own folder.")))
            << logLines().join('\n').toStdString();
        QFile save(project + QStringLiteral("/savegame.save"));
        ASSERT_TRUE(save.open(QIODevice::ReadOnly));
        EXPECT_EQ(save.readAll(), QByteArray("level 3"));
        EXPECT_TRUE(QFileInfo::exists(project + QStringLiteral("/saves/slot 1/state.json")));
        // Neither the dropped asset nor its import output came along, nor a hidden file of the old version.
        EXPECT_FALSE(Paths::exists(project + QStringLiteral("/.hidden/settings.cfg")));
        EXPECT_FALSE(Paths::exists(project + QStringLiteral("/assets/sprite1.png")));
        EXPECT_FALSE(Paths::exists(project + QStringLiteral("/assets/sprite1.png.import")));

        // "Remove everything" still removes everything.
        model->removeEverything();
        EXPECT_FALSE(Paths::exists(Paths::root()));
        model.reset();
        services.alerts.clear();
    }
}

// ---- A linked data folder ---------------------------------------------------------------

TEST_F(RecoveryTest, RemoveEverythingEmptiesWhatALinkedDataFolderPointsTo)
{
    const QString real = TestSupport::scratchDir();
    ASSERT_TRUE(QFile::link(real, Paths::root()));
    installReadyGame();
    TestSupport::writeFile(real + QStringLiteral("/notes.txt"), "the user's own");
    makeModel();
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().installedSize().isEmpty(); }));
    const QString size = model->appState().installedSize();
    EXPECT_GT(Paths::size(real), 4096);

    services.defaultAnswer = true;
    model->removeEverything();

    ASSERT_EQ(services.alerts.size(), 1);
    EXPECT_TRUE(services.alerts[0].message.contains(QStringLiteral(" frees ") + size + QStringLiteral(".")));
    EXPECT_EQ(entries(real), QStringList{QStringLiteral("notes.txt")});
    EXPECT_TRUE(QFileInfo(Paths::root()).isSymLink());
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
    Paths::removeQuietly(real);
}

// ---- The data folder's own path -----------------------------------------------------------

TEST_F(RecoveryTest, ADataFolderWhosePathIsNotUtf8IsRefusedAtStart)
{
    // The byte 0xFF occurs nowhere in valid UTF-8, so this path cannot be turned into a QString
    // and back without loss.
    const QByteArray bad = QFile::encodeName(TestSupport::scratchDir()) + "/data\xff";
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the real application start on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(environment);
    // QProcessEnvironment holds text; the raw byte goes in through the shell.
    app.start(QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"), QStringLiteral("XDG_DATA_HOME=\"$1$(printf '\\377')\" exec \"$0\""),
               QStringLiteral(LV_BINARY_DIR "/app/lanternvale-platformer"), QString::fromUtf8(bad.left(bad.size() - 1))});
    ASSERT_TRUE(app.waitForFinished(60000));
    // An orderly exit with code 1 is expected, which sets the refusal apart from a crash.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    const QString said = QString::fromUtf8(app.readAllStandardError());
    // The message writes the bad byte as \xFF, so the user can see which part of the path is
    // meant.
    EXPECT_TRUE(said.contains(QStringLiteral("/data\\xFF/Lanternvale Platformer has a name that is not valid UTF-8")))
        << said.toStdString();
    // fromUtf8() puts a replacement character where the bad byte was. A launcher that converted
    // the path carelessly would have created a folder under exactly that name.
    EXPECT_FALSE(Paths::exists(QString::fromUtf8(bad)));
}

// ---- The asset count and the setup marker ---------------------------------------------------

TEST_F(RecoveryTest, ACancelDuringTheCountBeforeTheSetupStartsNothing)
{
    installReadyGame();
    makeModel();
    AppModel *m = model.get();
    // Cancelled from the GUI thread while the count runs on its worker.
    ModelTestAccess::setCountHook(*model, [m] { QMetaObject::invokeMethod(m, &AppModel::cancelSetup, Qt::BlockingQueuedConnection); });

    playToEnd();

    EXPECT_EQ(logLines().last(), QStringLiteral("Cancelled.")) << logLines().join('\n').toStdString();
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
    EXPECT_TRUE(engineRuns().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
}

// A project that vanishes fails the flow; a marker that cannot be written is
// only logged, and the game starts.
TEST_F(RecoveryTest, AProjectThatVanishesIsAFailureAndAMarkerThatCannotBeWrittenIsLogged)
{
    // The project goes while the engine downloads: the count cannot read it.
    serveEverything();
    installGame({}, false);
    makeModel();
    ModelTestAccess::setCountHook(*model, [] { Paths::removeQuietly(Paths::gameFolder()); });
    playToEnd();
    const QString gone = installedProject() + QStringLiteral("/project.godot: No such file or directory");
    EXPECT_EQ(model->appState().phase(), Phase::needs(gone)) << logLines().join('\n').toStdString();
    EXPECT_TRUE(engineRuns().isEmpty());
    model.reset();

    // The marker's place is taken while the engine imports.
    installGame({}, false);
    makeModel();
    ModelTestAccess::setCountHook(*model, {});
    model->play();
    ASSERT_TRUE(waitForEngineRun());
    ASSERT_TRUE(QDir().mkpath(markerFile(false) + QStringLiteral("/blocked")));
    waitForFlowEnd();
    const QStringList noted = logLines().filter(QStringLiteral("Could not record the finished setup in ") + markerFile(false)
                                                + QStringLiteral(": "));
    EXPECT_EQ(noted.size(), 1) << logLines().join('\n').toStdString();
    EXPECT_EQ(engineRuns().size(), 2); // the import, then the game
}

// A game installed before the list of its archive's files was kept: its saves
// cannot be told from the files upstream deleted, so nothing is carried, and the log says so.
TEST_F(RecoveryTest, AnUnnamedGameWithoutTheArchiveListCarriesNothing)
{
    TestGame unnamed;
    unnamed.name.clear();
    unnamed.assets = 2;
    serveEverything(unnamed);
    const QString project = installGame(unnamed, true);
    installEngine(false);
    writeMarker(false);
    TestSupport::writeFile(project + QStringLiteral("/savegame.save"), "level 3");
    TestGame next = unnamed;
    next.assets = 1;
    server->serve(gamePath, TestHttpServer::Response::withBody(gameArchive(next)));
    control(QStringLiteral("play-seconds"), "1.6");
    makeModel();

    services.defaultAnswer = true;
    model->updateGame();
    waitForFlowEnd();

    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logLines().join('\n').toStdString();
    EXPECT_TRUE(logContains(QStringLiteral("Nothing the game saved in its own folder was kept: the installed copy has no "
                                           "list of the files its download brought, so its saves cannot be told from them.")))
        << logLines().join('\n').toStdString();
    EXPECT_TRUE(logLines().filter(QStringLiteral("Kept ")).isEmpty());
    EXPECT_FALSE(Paths::exists(project + QStringLiteral("/savegame.save")));
    EXPECT_FALSE(Paths::exists(project + QStringLiteral("/assets/sprite1.png")));
}
