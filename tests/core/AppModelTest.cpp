// The model's state: the two settings, the phase worked out from the disk,
// the status texts, and a safe end while a flow still runs.

#include "core/CoreTestKit.h"

#include "core/flow/GameRunner.h"
#include "install/EngineManager.h"
#include "support/LogStore.h"
#include "support/ManagedProcess.h"
#include "support/Paths.h"
#include "testlib/TestKit.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

#include <functional>

using namespace CoreKit;

namespace {

// Opens the store afresh on each call. QSettings objects with the same names share their values
// within a process, so a read here sees what the model has just set without a sync. QSettings
// cannot be copied; returning the temporary directly constructs it in place.
QSettings store()
{
    return QSettings(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer"));
}

const QString notDownloadedDetail = QStringLiteral(
    "Downloads the game and the Godot engine once, about 40 MB for the engine plus the game's files. Nothing to type.");

} // namespace

class AppModelTest : public CoreTest
{
};

TEST_F(AppModelTest, SettingsAreReadAtStartWithoutBeingWrittenBack)
{
    struct Row
    {
        QVariant fullscreen; // invalid = absent
        QVariant resolution;
        bool expectedFullscreen;
        ResolutionChoice expectedResolution;
    };
    // "800x600" is not an offered size and falls back to the game's default. "banana" must count
    // as false, although QVariant::toBool() alone would turn that text into true.
    const Row rows[] = {
        {{}, {}, false, ResolutionChoice::GameDefault},
        {true, QStringLiteral("1920x1080"), true, ResolutionChoice::R1080},
        {false, QStringLiteral("800x600"), false, ResolutionChoice::GameDefault},
        {QStringLiteral("banana"), QString(), false, ResolutionChoice::GameDefault},
        {true, QStringLiteral("2560x1440"), true, ResolutionChoice::R1440},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.resolution.toString().toStdString());
        {
            // The inner scope ends this object before the model is made. clear() removes the
            // values of the row before.
            QSettings settings = store();
            settings.clear();
            if (row.fullscreen.isValid())
                settings.setValue(QStringLiteral("fullscreen"), row.fullscreen);
            // A null QString still makes a valid QVariant, so the "banana" row stores an empty
            // resolution while the first row stores none.
            if (row.resolution.isValid())
                settings.setValue(QStringLiteral("resolution"), row.resolution);
        }
        AppModel &m = makeModel();
        EXPECT_EQ(m.fullscreen(), row.expectedFullscreen);
        EXPECT_EQ(m.resolution(), row.expectedResolution);
        QSettings settings = store();
        EXPECT_EQ(settings.contains(QStringLiteral("fullscreen")), row.fullscreen.isValid());
        // Compares with the raw value: "800x600" must still be stored although the model fell back
        // to the default.
        EXPECT_EQ(settings.value(QStringLiteral("resolution")), row.resolution);
        model.reset();
    }
}

TEST_F(AppModelTest, EveryAssignmentStoresTheSetting)
{
    AppModel &m = makeModel();
    QSignalSpy fullscreenSpy(&m, &AppModel::fullscreenChanged);
    QSignalSpy resolutionSpy(&m, &AppModel::resolutionChanged);

    // Both calls set the value the model already has. They must store it but emit no signal, hence
    // the counts of 0 below.
    m.setFullscreen(false);
    m.setResolution(ResolutionChoice::GameDefault);
    EXPECT_EQ(store().value(QStringLiteral("fullscreen")).toBool(), false);
    // An absent key would also read as false or as empty text, so only contains() proves that
    // something was stored.
    EXPECT_TRUE(store().contains(QStringLiteral("fullscreen")));
    EXPECT_EQ(store().value(QStringLiteral("resolution")).toString(), QString());
    EXPECT_TRUE(store().contains(QStringLiteral("resolution")));
    EXPECT_EQ(fullscreenSpy.count(), 0);
    EXPECT_EQ(resolutionSpy.count(), 0);

    m.setFullscreen(true);
    m.setResolution(ResolutionChoice::R720);
    EXPECT_EQ(fullscreenSpy.count(), 1);
    EXPECT_EQ(resolutionSpy.count(), 1);
    // Ends the first model so that the next one can know the values only from the store.
    model.reset();

    AppModel &again = makeModel();
    EXPECT_TRUE(again.fullscreen());
    EXPECT_EQ(again.resolution(), ResolutionChoice::R720);
}

TEST_F(AppModelTest, ThePhaseComesFromWhatIsOnDisk)
{
    struct Row
    {
        const char *name;
        std::function<void()> prepare;
        Phase::Kind phase;
        // Kept apart from the phase because a readable project gives info even when the setup is
        // incomplete, as in the rows without a marker or without the right engine.
        bool hasInfo;
    };
    const Row rows[] = {
        {"nothing", [] {}, Phase::Kind::NotDownloaded, false},
        {"unreadable project file",
         [] { TestSupport::writeFile(installedProject() + QStringLiteral("/project.godot"), "config_version=\xff\xfe\n"); },
         Phase::Kind::NotDownloaded, false},
        {"no setup marker",
         [] {
             installGame({}, true);
             installEngine(false);
         },
         Phase::Kind::NotDownloaded, true},
        {"C# game with only the plain engine",
         [] {
             TestGame game;
             game.csharp = true;
             installGame(game, true);
             installEngine(false);
             writeMarker(true);
         },
         Phase::Kind::NotDownloaded, true},
        {"everything",
         [] {
             installGame({}, true);
             installEngine(false);
             writeMarker(false);
         },
         Phase::Kind::Ready, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts each row from an empty root, so files of an earlier row cannot lift the phase of
        // a later one.
        Paths::removeQuietly(Paths::root());
        row.prepare();
        AppModel &m = makeModel();
        EXPECT_EQ(m.appState().phase(), Phase(row.phase));
        EXPECT_EQ(m.appState().info().has_value(), row.hasInfo);
        if (!row.hasInfo) {
            EXPECT_EQ(m.appState().facts(), RepoFacts{});
        }
        EXPECT_EQ(m.appState().progress(), std::nullopt);
        EXPECT_TRUE(m.appState().stepText().isEmpty());
        if (row.phase == Phase::Kind::Ready) {
            EXPECT_EQ(m.appState().statusTitle(), QStringLiteral("Ready"));
            EXPECT_EQ(m.appState().statusDetail(), QStringLiteral("Everything is installed. Press Play."));
            // Decimal units, one decimal at most.
            EXPECT_TRUE(TestSupport::waitFor([&m] { return !m.appState().installedSize().isEmpty(); }));
            // Matches "41.5 MB" as well as "41,5 MB", so the decimal sign of the locale does not
            // matter. The wait above is there because the size may arrive after the phase.
            EXPECT_TRUE(m.appState().installedSize().contains(QRegularExpression(QStringLiteral("^[0-9.,]+ (bytes|kB|MB|GB)$"))))
                << m.appState().installedSize().toStdString();
        } else {
            EXPECT_EQ(m.appState().statusTitle(), QStringLiteral("Not downloaded"));
            EXPECT_EQ(m.appState().statusDetail(), notDownloadedDetail);
        }
        model.reset();
    }
}

TEST_F(AppModelTest, RefreshingAfterAFailureKeepsTheReport)
{
    TestGame game;
    // Leads the play below to end in Needs, with a failure report. No setup marker is written, so
    // the disk alone still means NotDownloaded.
    game.configVersion = 5;
    installGame(game, true);
    installEngine(false);
    makeModel();
    playToEnd();
    ASSERT_EQ(model->appState().phase().kind(), Phase::Kind::Needs);
    const auto report = model->appState().failureText();
    // Without this check, two empty reports would also compare equal after the refresh.
    ASSERT_TRUE(report);

    // Works the phase out from the disk again, so Needs gives way to NotDownloaded while the
    // report stays readable.
    ModelTestAccess::refreshState(*model);

    EXPECT_EQ(model->appState().failureText(), report);
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
}

// A model that goes away mid-flow stops its engine run and leaves no
// coroutine behind that could touch it later.
TEST_F(AppModelTest, DestroyingTheModelMidFlowEndsTheEngineRun)
{
    struct Row
    {
        const char *name;
        bool imported;
    };
    // An unimported game is caught during the engine's import, an imported one while the game
    // itself runs.
    for (const Row row : {Row{"import", false}, Row{"game", true}}) {
        SCOPED_TRACE(row.name);
        Paths::removeQuietly(Paths::root());
        installGame({}, row.imported);
        installEngine(false);
        writeMarker(false);
        control(QStringLiteral("import-writes"), "no");
        // Keeps the game running well past the checks, so a stopped process means that the model
        // ended it.
        control(QStringLiteral("play-seconds"), "30");
        makeModel();
        model->play();
        ASSERT_TRUE(waitForEngineRun());
        // This shared pointer keeps the process object alive after the model is gone; otherwise
        // the check below would have nothing valid to ask.
        const std::shared_ptr<ManagedProcess> process = ModelTestAccess::runner(*model).process();

        model.reset();

        // Checked right after the reset with no wait between, so the engine run must be over by
        // the time the model's destructor returns.
        EXPECT_FALSE(process->isRunning());
        // Anything still queued for the old model now runs against nothing.
        QTest::qWait(300);
        // Only the game row demands that the marker survives; in the import row the second half is
        // true and the check passes either way.
        EXPECT_TRUE(QFileInfo::exists(markerFile(false)) || !row.imported);
    }
}
