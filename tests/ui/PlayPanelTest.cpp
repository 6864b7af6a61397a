/*
 * Pushes states into the model and checks what the play panel makes of them. A table of rows runs
 * through one parameterised test: ModelTestAccess::setState publishes a state without starting a
 * flow, and the widgets are read back through the panel's accessors. The remaining tests go the
 * other way as well, with real clicks and key presses whose effect is looked for in the model, the
 * flow, the runner's process or the fake clipboard. Model, view, server and services come from the
 * UiTest fixture.
 */
#include "UiTestKit.h"

#include "core/flow/GameRunner.h"
#include "support/ManagedProcess.h"
#include "ui/LogView.h"
#include "ui/PlayButton.h"
#include "ui/SelectableText.h"
#include "ui/StatusDot.h"
#include "ui/Style.h"
#include "testlib/WindowWaits.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <QCoroTask>

namespace {

// The first fields are the state to publish, those after failure what the panel must show for it.
// Rows are filled by position, and a shifted bool among the last ones still compiles, so a new
// field must be carried into each row by hand.
struct PanelRow
{
    const char *name;
    Phase phase;
    // Splits Playing in two: true expects the orange "Starting…", false the green "Playing".
    bool stillStarting;
    // A fraction of the whole, 0.42 for 42 percent; empty when the total is unknown, which expects
    // a busy bar.
    std::optional<double> progress;
    QString progressText;
    // A report alone does not show the box: the phase must be Needs too, as the row
    // "readyWithOldReport" checks.
    std::optional<QString> failure;
    // Expected.
    QColor dot;
    QString title;
    QString detail;
    bool progressShown;
    // Compared only where progressShown is true; elsewhere its value has no effect.
    bool indeterminate;
    bool progressTextShown;
    bool playEnabled;
    bool stopShown;
    bool cancelShown;
    bool failureShown;
};

const QString report = QStringLiteral("What happened: The download failed.\n\nLast log lines:\nStep 1 of 4 \u00B7 Game\nError: The download failed.");

// Passed in for each row, but expected as the detail only while downloading or setting up. The
// other rows thereby check that a leftover step text is not shown.
const QString stepText = QStringLiteral("Step 1 of 4 \u00B7 Downloading the game\u2026");
// The detail texts are compared whole, so new wording in the panel must be repeated here.
const QString notDownloadedDetail = QStringLiteral(
    "Downloads the game and the Godot engine once, about 40 MB for the engine plus the game's files. Nothing to type.");
const QString readyDetail = QStringLiteral("Everything is installed. Press Play.");
const QString startingDetail = QStringLiteral("The game was launched. Waiting 10 seconds to make sure it stays open.");
const QString playingDetail = QStringLiteral("The game is running in its own window.");
const QString failedDetail = QStringLiteral("The download failed.");

class PlayPanelStates : public UiTest, public ::testing::WithParamInterface<PanelRow>
{
};

TEST_P(PlayPanelStates, ShowsWhatThePhaseAllows)
{
    const PanelRow &row = GetParam();
    ModelTestAccess::setState(*model, row.phase, stepText, row.progress, row.progressText, row.failure, row.stillStarting);
    PlayPanel &p = panel();

    EXPECT_EQ(p.statusDot()->color(), row.dot);
    EXPECT_EQ(p.titleLabel()->text(), row.title);
    EXPECT_EQ(p.detailLabel()->text(), row.detail);
    // isVisibleTo asks whether the widget would show if the panel did, so the answer does not
    // depend on the window being on screen.
    EXPECT_EQ(p.progressBar()->isVisibleTo(&p), row.progressShown);
    if (row.progressShown) {
        // A QProgressBar whose minimum and maximum are both 0 draws itself as busy, so a maximum
        // of 0 stands for "amount unknown".
        EXPECT_EQ(p.progressBar()->maximum() == 0, row.indeterminate);
        if (!row.indeterminate) {
            // The scale is read from the bar: with a maximum of 1000, a progress of 0.42 would
            // have to give 420.
            EXPECT_EQ(p.progressBar()->value(), qRound(*row.progress * p.progressBar()->maximum()));
        }
    }
    EXPECT_EQ(p.progressLabel()->isVisibleTo(&p), row.progressTextShown);
    if (row.progressTextShown) {
        EXPECT_EQ(p.progressLabel()->text(), row.progressText);
    }
    EXPECT_TRUE(p.playButton()->isVisibleTo(&p));
    EXPECT_EQ(p.playButton()->isEnabled(), row.playEnabled);
    EXPECT_EQ(p.stopButton()->isVisibleTo(&p), row.stopShown);
    EXPECT_EQ(p.cancelButton()->isVisibleTo(&p), row.cancelShown);
    EXPECT_EQ(p.failureReport()->isVisibleTo(&p), row.failureShown);
    EXPECT_EQ(p.copyButton()->isVisibleTo(&p), row.failureShown);
    if (row.failureShown) {
        // Reads the optional without a test, so a row with failureShown set must carry a report.
        EXPECT_EQ(p.failureText()->toPlainText(), *row.failure);
    }
    EXPECT_TRUE(p.logDisclosure()->isVisibleTo(&p));
    // Status texts are read out as shown.
    EXPECT_EQ(p.titleLabel()->accessibleName(), row.title);
    // The dot is only a colour on screen; its name gives a screen reader the same state in words.
    EXPECT_EQ(p.statusDot()->accessibleName(), row.title);
}

using K = Phase::Kind;
const QString amount = QStringLiteral("12.3 MB of 40.1 MB \u00B7 2.1 MB/s");

// The name ends up in the test's name, so it must be unique and made of letters, digits or
// underscores. A bare Kind is enough for most phases; Needs goes through Phase::needs because its
// message becomes the detail text.
INSTANTIATE_TEST_SUITE_P(
    EveryPhase, PlayPanelStates,
    ::testing::Values(
        PanelRow{"notDownloaded", K::NotDownloaded, false, {}, {}, {}, Style::gray(), "Not downloaded", notDownloadedDetail, false, false, false, true, false, false, false},
        PanelRow{"downloadingKnown", K::Downloading, false, 0.42, amount, {}, Style::blue(), "Downloading", stepText, true, false, true, false, false, true, false},
        PanelRow{"downloadingUnknown", K::Downloading, false, {}, {}, {}, Style::blue(), "Downloading", stepText, true, true, false, false, false, true, false},
        PanelRow{"settingUp", K::SettingUp, false, {}, {}, {}, Style::blue(), "Setting up", stepText, true, true, false, false, false, true, false},
        PanelRow{"ready", K::Ready, false, {}, {}, {}, Style::green(), "Ready", readyDetail, false, false, false, true, false, false, false},
        PanelRow{"starting", K::Playing, true, {}, {}, {}, Style::orange(), "Starting\u2026", startingDetail, false, false, false, false, true, false, false},
        PanelRow{"playing", K::Playing, false, {}, {}, {}, Style::green(), "Playing", playingDetail, false, false, false, false, true, false, false},
        PanelRow{"needsWithReport", Phase::needs("The download failed."), false, {}, {}, report, Style::red(), "Needs something", failedDetail, false, false, false, true, false, false, true},
        PanelRow{"needsWithoutReport", Phase::needs("The download failed."), false, {}, {}, {}, Style::red(), "Needs something", failedDetail, false, false, false, true, false, false, false},
        // A report left over from an earlier failure is not shown outside needs.
        PanelRow{"readyWithOldReport", K::Ready, false, {}, {}, report, Style::green(), "Ready", readyDetail, false, false, false, true, false, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UiTest, ProgressTurnsDeterminateWithoutOtherChanges)
{
    ModelTestAccess::setState(*model, K::Downloading, QStringLiteral("Step 2 of 4 \u00B7 Engine"));
    QProgressBar *bar = panel().progressBar();
    EXPECT_EQ(bar->maximum(), 0);
    // Taken while the bar is busy: learning the amount must not make the panel jump.
    const int heightBefore = panel().sizeHint().height();
    ModelTestAccess::setState(*model, K::Downloading, QStringLiteral("Step 2 of 4 \u00B7 Engine"), 0.25);
    EXPECT_GT(bar->maximum(), 0);
    // A quarter of the scale, 250 of 1000 for example. The integer division matches a rounded
    // value as long as the maximum is divisible by 4.
    EXPECT_EQ(bar->value(), bar->maximum() / 4);
    EXPECT_EQ(panel().sizeHint().height(), heightBefore);
    // No amount text was passed, so a known fraction alone must not bring up an empty label.
    EXPECT_FALSE(panel().progressLabel()->isVisibleTo(&panel()));
}

TEST_F(UiTest, PlayButtonIsLargeAndTakesTheRow)
{
    // Playing is a phase in which Stop stands beside Play, so the two can be compared; the last
    // argument is stillStarting.
    ModelTestAccess::setState(*model, K::Playing, {}, {}, {}, {}, true);
    // Positions and sizes are valid only after the layout has run.
    QApplication::processEvents();
    PlayButton *play = panel().playButton();
    QPushButton *stop = panel().stopButton();
    EXPECT_GE(play->height(), PlayButton::minimumButtonHeight);
    EXPECT_GT(play->width(), 3 * stop->width());
    EXPECT_GT(stop->x(), play->x() + play->width());
}

// Return presses Play only while Play is enabled.
TEST_F(UiTest, ReturnPressesPlayOnlyWhenEnabled)
{
    view->activateWindow();
    // Qt matches a window's shortcuts only while it is active. Without this wait the loop below
    // could pass just because the key never arrived.
    ASSERT_TRUE(TestSupport::waitForActive(view.get()));
    // These phases are set with no flow behind them, so a running flow after Return could only
    // have been started by the key.
    for (const Phase &busy : {Phase(K::Downloading), Phase(K::SettingUp), Phase(K::Playing)}) {
        ModelTestAccess::setState(*model, busy);
        QTest::keyClick(view.get(), Qt::Key_Return);
        EXPECT_FALSE(model->flow().isRunning());
        EXPECT_EQ(model->appState().phase(), busy);
    }
    ModelTestAccess::setState(*model, Phase::needs(QStringLiteral("Earlier failure.")), {}, {}, {}, report);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_TRUE(model->flow().isRunning());
    // The flow reaches the (local) code host and fails there.
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->flow().isRunning(); }));
    // One key press makes one request, so Return did not start the flow twice.
    EXPECT_EQ(server.requestCount(archivePath), 1);
    EXPECT_EQ(model->appState().phase().kind(), K::Needs);
    EXPECT_TRUE(panel().failureReport()->isVisibleTo(&panel()));
}

// Stop and Cancel end the engine process that the runner holds.
TEST_F(UiTest, StopAndCancelEndTheRunnersProcess)
{
    struct Case
    {
        Phase phase;
        // Pointers to the accessor and to the flag's reader let one body serve both buttons.
        QPushButton *(PlayPanel::*button)() const;
        bool (*flag)(const AppModel &);
    };
    for (const Case &c : {Case{K::Playing, &PlayPanel::stopButton, &ModelTestAccess::userStopped},
                          Case{K::SettingUp, &PlayPanel::cancelButton, &ModelTestAccess::cancelled}}) {
        auto process = std::make_shared<ManagedProcess>();
        std::optional<int> status;
        // Owns the callback's connection. It is declared after status and so destroyed first,
        // which keeps a late result from being written to a dead variable.
        QObject context;
        QCoro::connect(process->run(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, [](const QString &) {}), &context,
                       [&status](int code) { status = code; });
        ASSERT_TRUE(TestSupport::waitFor([&] { return process->isRunning(); }));
        // The button ends whatever process the runner holds, so it must be handed over before the
        // click.
        ModelTestAccess::runner(*model).setProcess(process);
        ModelTestAccess::setState(*model, c.phase);

        // Checked on both sides of the click, so the flag is known to come from the button.
        EXPECT_FALSE(c.flag(*model));
        QTest::mouseClick((panel().*c.button)(), Qt::LeftButton);
        EXPECT_TRUE(c.flag(*model));
        ASSERT_TRUE(TestSupport::waitFor([&] { return status.has_value(); }));
        // A sleep that runs its full minute exits with 0, so this status shows that it was ended
        // early.
        EXPECT_EQ(*status, 15);
        // Lets go of the finished process so that the next case starts with an empty runner.
        ModelTestAccess::runner(*model).setProcess(nullptr);
    }
}

TEST_F(UiTest, CopyPutsTheFailureReportOnTheClipboard)
{
    ModelTestAccess::setState(*model, Phase::needs(QStringLiteral("The download failed.")), {}, {}, {}, report);
    QTest::mouseClick(panel().copyButton(), Qt::LeftButton);
    EXPECT_EQ(services.clipboard, report);
    EXPECT_EQ(services.clipboardWrites, 1);
}

TEST_F(UiTest, DisclosureFollowsShowLogBothWays)
{
    QToolButton *disclosure = panel().logDisclosure();
    EXPECT_EQ(disclosure->text(), QStringLiteral("Show log"));
    EXPECT_FALSE(disclosure->isChecked());
    EXPECT_FALSE(panel().logView()->isVisibleTo(&panel()));

    QTest::mouseClick(disclosure, Qt::LeftButton);
    EXPECT_TRUE(model->appState().showLog());
    EXPECT_TRUE(panel().logView()->isVisibleTo(&panel()));
    EXPECT_EQ(disclosure->arrowType(), Qt::DownArrow);

    // Now the other direction: the model changes and the button has to follow.
    model->setShowLog(false);
    EXPECT_FALSE(disclosure->isChecked());
    EXPECT_FALSE(panel().logView()->isVisibleTo(&panel()));
    model->setShowLog(true);
    EXPECT_TRUE(disclosure->isChecked());
    EXPECT_TRUE(panel().logView()->isVisibleTo(&panel()));

    // Keyboard works too.
    disclosure->setFocus();
    // The log is open at this point, so one press on the focused button closes it.
    QTest::keyClick(disclosure, Qt::Key_Space);
    EXPECT_FALSE(model->appState().showLog());
}

TEST_F(UiTest, FailureReportScrollsInsideItsBox)
{
    QStringList lines;
    // Sixty lines in a box 170 pixels high would leave under 3 pixels a line, so the text has to
    // scroll.
    for (int i = 0; i < 60; ++i)
        lines << QStringLiteral("engine line %1").arg(i);
    ModelTestAccess::setState(*model, Phase::needs(QStringLiteral("It broke.")), {}, {}, {}, lines.join(QLatin1Char('\n')));
    QApplication::processEvents();
    SelectableText *text = panel().failureText();
    EXPECT_EQ(text->height(), 170);
    EXPECT_GT(text->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(text->isReadOnly());
}

} // namespace
