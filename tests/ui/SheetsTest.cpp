/*
 * Drives the settings and about sheets with real mouse clicks and key presses, and checks what
 * reaches the widgets, the model, the saved settings and the recording desktop services. The
 * fixture clears the settings and the data folders before a test, so a test starts from the
 * defaults and writes the files it needs itself. A sheet is opened through its launcher button or
 * directly as a dialog, and the same sheet object is reused when it opens again. Work that
 * finishes later, such as measuring sizes or running a flow, is awaited before its result is read.
 */
#include "UiTestKit.h"

#include "ui/AboutView.h"
#include "ui/LinkLabel.h"
#include "ui/SegmentButton.h"
#include "install/EngineManager.h"
#include "ui/SettingsView.h"
#include "testlib/WindowWaits.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QThread>

#include <atomic>

namespace {

// A new QSettings with the same two names that SetUp clears. QSettings objects of one process with
// equal names share their values, so a read here sees what the launcher has just written.
QSettings store() { return QSettings(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer")); }

class SettingsTest : public UiTest
{
protected:
    // Opens the sheet as a user would. The checks are EXPECT because ASSERT returns without a
    // value and cannot be used in a function that returns one. The reference stays good after the
    // sheet closes, so tests may keep it and call this again only to reopen.
    SettingsView &openSettings()
    {
        QTest::mouseClick(view->settingsButton(), Qt::LeftButton);
        SettingsView &sheet = *view->settingsView();
        EXPECT_TRUE(TestSupport::waitForExposed(&sheet));
        EXPECT_TRUE(view->showSettings());
        return sheet;
    }
};

TEST_F(SettingsTest, PickersWriteTheSettings)
{
    SettingsView &sheet = openSettings();
    EXPECT_TRUE(sheet.windowedButton()->isChecked());
    EXPECT_FALSE(sheet.fullscreenButton()->isChecked());

    QTest::mouseClick(sheet.fullscreenButton(), Qt::LeftButton);
    EXPECT_TRUE(model->fullscreen());
    EXPECT_TRUE(store().value(QStringLiteral("fullscreen")).toBool());
    EXPECT_FALSE(sheet.windowedButton()->isChecked());
    QTest::mouseClick(sheet.windowedButton(), Qt::LeftButton);
    EXPECT_FALSE(store().value(QStringLiteral("fullscreen")).toBool());

    QComboBox *picker = sheet.resolutionPicker();
    QStringList labels;
    for (int i = 0; i < picker->count(); ++i)
        labels << picker->itemText(i);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Game default"), QStringLiteral("1280 \u00D7 720"), QStringLiteral("1600 \u00D7 900"),
                                   QStringLiteral("1920 \u00D7 1080"), QStringLiteral("2560 \u00D7 1440")}));
    EXPECT_EQ(picker->currentIndex(), 0);
    // The key presses step the picker from index 0 to 1 to 2, which is the 1600 by 900 entry. The
    // stored form is "1600x900" with a plain x, unlike the label with its multiplication sign.
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Down);
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(model->resolution(), ResolutionChoice::R900);
    EXPECT_EQ(store().value(QStringLiteral("resolution")).toString(), QStringLiteral("1600x900"));

    // The model's values show when the sheet opens again.
    model->setResolution(ResolutionChoice::R1440);
    model->setFullscreen(true);
    EXPECT_EQ(picker->currentText(), QStringLiteral("2560 \u00D7 1440"));
    EXPECT_TRUE(sheet.fullscreenButton()->isChecked());
}

TEST_F(SettingsTest, RemoveLabelFollowsTheMeasuredSize)
{
    SettingsView &sheet = openSettings();
    EXPECT_EQ(sheet.removeButton()->text(), QStringLiteral("Remove everything"));
    sheet.accept();

    // Written while the sheet is closed, so the size can only show up through the measurement that
    // the next opening starts.
    TestSupport::writeFile(Paths::engineFolder() + QStringLiteral("/blob.bin"), QByteArray(300000, 'e'));
    openSettings(); // measures again
    // The size arrives later. Without this wait the expected text below could be built from an
    // empty size.
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().installedSize().isEmpty(); }));
    EXPECT_EQ(sheet.removeButton()->text(), QStringLiteral("Remove everything (frees ") + model->appState().installedSize() + QStringLiteral(")"));
    EXPECT_EQ(sheet.removeButton()->accessibleName(), sheet.removeButton()->text());

    // Removing keeps the sheet open, and the label drops the size again.
    services.answers = {true};
    QTest::mouseClick(sheet.removeButton(), Qt::LeftButton);
    ASSERT_EQ(services.alerts.size(), 1);
    EXPECT_EQ(services.alerts[0].button, QStringLiteral("Remove"));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(Paths::exists(Paths::root()));
    // The click returns before the size is measured anew, so the label is read only once the
    // model's size is empty.
    ASSERT_TRUE(TestSupport::waitFor([this] { return model->appState().installedSize().isEmpty(); }));
    EXPECT_EQ(sheet.removeButton()->text(), QStringLiteral("Remove everything"));
}

// "Update the game" and "Reinstall" close the sheet once their alert is answered, whatever the answer.
TEST_F(SettingsTest, UpdateAndReinstallCloseTheSheetAfterTheirAlert)
{
    struct Case
    {
        // A pointer to the getter instead of a button, so the table can be written before any
        // sheet is open.
        QPushButton *(SettingsView::*button)() const;
        QString alertButton;
        bool answer;
    };
    for (const Case &c : {Case{&SettingsView::updateButton, QStringLiteral("Update"), false},
                          Case{&SettingsView::updateButton, QStringLiteral("Update"), true},
                          Case{&SettingsView::reinstallButton, QStringLiteral("Reinstall"), false},
                          Case{&SettingsView::reinstallButton, QStringLiteral("Reinstall"), true}}) {
        SCOPED_TRACE(c.alertButton.toStdString() + (c.answer ? " confirmed" : " declined"));
        // All four cases run in one fixture. Alerts left from the case before would break the
        // count of one below.
        services.alerts.clear();
        services.answers = {c.answer};
        SettingsView &sheet = openSettings();
        // The parentheses around the member access are needed, because a call binds tighter than
        // the .* operator.
        QTest::mouseClick((sheet.*c.button)(), Qt::LeftButton);
        ASSERT_EQ(services.alerts.size(), 1);
        EXPECT_EQ(services.alerts[0].button, c.alertButton);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_FALSE(view->showSettings());
        // Confirmed, the flow starts; declined, the launcher stays as it was.
        EXPECT_EQ(model->flow().isRunning(), c.answer);
        // A confirmed flow must end before the next case, or that case would find the actions
        // disabled and its click would do nothing. A declined case passes here at once.
        ASSERT_TRUE(TestSupport::waitFor([this] { return !model->flow().isRunning(); }));
    }
}

TEST_F(SettingsTest, BusyDisablesTheThreeActionsOnly)
{
    SettingsView &sheet = openSettings();
    for (const Phase &phase : {Phase(Phase::Kind::Downloading), Phase(Phase::Kind::SettingUp), Phase(Phase::Kind::Playing),
                               Phase(Phase::Kind::Ready), Phase(Phase::Kind::NotDownloaded), Phase::needs(QStringLiteral("x"))}) {
        // Sets the phase directly, without a flow. The sheet stays open through all six phases, so
        // its buttons must follow each change in place.
        ModelTestAccess::setState(*model, phase);
        const bool busy = phase.isBusy();
        EXPECT_EQ(sheet.updateButton()->isEnabled(), !busy);
        EXPECT_EQ(sheet.reinstallButton()->isEnabled(), !busy);
        EXPECT_EQ(sheet.removeButton()->isEnabled(), !busy);
        EXPECT_TRUE(sheet.revealButton()->isEnabled());
        EXPECT_TRUE(sheet.windowedButton()->isEnabled());
        EXPECT_TRUE(sheet.doneButton()->isEnabled());
    }
    QTest::mouseClick(sheet.revealButton(), Qt::LeftButton);
    EXPECT_EQ(services.revealedPaths.size(), 1);
}

// Everything installed: the flow skips the downloads and counts the assets while
// the phase stays Ready; the three actions wait for it all the same.
TEST_F(SettingsTest, AFlowInTheReadyPhaseDisablesTheThreeActionsUntilItEnds)
{
    installProject();
    const EngineManager engine(false);
    TestSupport::writeScript(engine.folder() + QStringLiteral("/Godot_v3.5.3-stable_x11.64"), "#!/bin/sh\nexit 0\n");
    TestSupport::writeFile(engine.markerFile(), "");
    // installProject refreshed the state before the engine files existed, so a second refresh is
    // needed to reach Ready.
    ModelTestAccess::refreshState(*model);
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
    // Both flags are shared between the worker and the test thread, hence atomic: the hook raises
    // counting, then holds the flow until release is set.
    std::atomic<bool> counting = false;
    std::atomic<bool> release = false;
    ModelTestAccess::setCountHook(*model, [&counting, &release] {
        counting = true;
        // On the worker: no event loop to run, only a deadline.
        QDeadlineTimer deadline(std::chrono::seconds(60));
        while (!release && !deadline.hasExpired())
            QThread::msleep(10);
    });
    SettingsView &sheet = openSettings();

    model->play();
    // Only now is the flow known to be inside the hook, so the checks below cannot run too early
    // or too late.
    ASSERT_TRUE(TestSupport::waitFor([&counting] { return counting.load(); }));
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
    EXPECT_FALSE(sheet.updateButton()->isEnabled());
    EXPECT_FALSE(sheet.reinstallButton()->isEnabled());
    EXPECT_FALSE(sheet.removeButton()->isEnabled());
    EXPECT_TRUE(sheet.revealButton()->isEnabled());
    release = true;
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->flow().isRunning(); }));
    EXPECT_TRUE(sheet.updateButton()->isEnabled());
    EXPECT_TRUE(sheet.reinstallButton()->isEnabled());
    EXPECT_TRUE(sheet.removeButton()->isEnabled());
}

TEST_F(SettingsTest, ShowSavesNeedsTheSaveFolder)
{
    installProject(QStringLiteral("Tether!"));
    SettingsView &sheet = openSettings();
    EXPECT_FALSE(sheet.savesButton()->isEnabled());
    // isVisibleTo asks whether the note itself is hidden within the sheet, whatever the state of
    // the windows around it.
    EXPECT_TRUE(sheet.noSavesNote()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.noSavesNote()->text(), QStringLiteral("No saves yet (Godot's user folder does not exist)."));
    sheet.accept();

    // The folder carries the project's name from project.godot, here "Tether!", so it must match
    // the name given to installProject.
    const QString saves = godotUserData() + QStringLiteral("/Tether!");
    QDir().mkpath(saves);
    openSettings();
    EXPECT_TRUE(sheet.savesButton()->isEnabled());
    EXPECT_FALSE(sheet.noSavesNote()->isVisibleTo(&sheet));
    QTest::mouseClick(sheet.savesButton(), Qt::LeftButton);
    EXPECT_EQ(services.openedFolders, QStringList{saves});
}

TEST_F(SettingsTest, ReturnPressesDone)
{
    SettingsView &sheet = openSettings();
    EXPECT_TRUE(sheet.doneButton()->isDefault());
    // Activation is up to the window system and comes later, so it is awaited before the key is
    // sent.
    sheet.activateWindow();
    ASSERT_TRUE(TestSupport::waitForActive(&sheet));
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
    // Return must press Done and nothing that starts a flow.
    EXPECT_FALSE(model->flow().isRunning());
    // The next press opens it again.
    openSettings();
}

TEST_F(UiTest, SheetsAreWindowModalAndFourHundredFortyWide)
{
    // The casts give the braced list one element type; two different view pointers would not
    // compile in this loop.
    for (QDialog *sheet : {static_cast<QDialog *>(view->settingsView()), static_cast<QDialog *>(view->aboutView())}) {
        sheet->open();
        ASSERT_TRUE(TestSupport::waitForExposed(sheet));
        EXPECT_EQ(sheet->width(), 440);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        // As high as the content: every child fits.
        for (QWidget *child : sheet->findChildren<QWidget *>()) {
            if (child->isVisibleTo(sheet)) {
                // Takes the child's bottom edge in sheet coordinates, since nested children are
                // positioned relative to their own parent. A child starting at 400 and 30 high
                // ends at 430, so the sheet must be at least 430 high.
                EXPECT_LE(child->mapTo(sheet, QPoint(0, child->height())).y(), sheet->height()) << child->objectName().toStdString();
            }
        }
        sheet->accept();
    }
}

TEST_F(UiTest, AboutShowsTheCreditsAndTheRepositoryLink)
{
    QTest::mouseClick(view->aboutButton(), Qt::LeftButton);
    AboutView &about = *view->aboutView();
    ASSERT_TRUE(TestSupport::waitForExposed(&about));
    // Finds labels by object name, so these names are part of what the view must keep.
    const auto text = [&about](const char *name) { return about.findChild<QLabel *>(QString::fromLatin1(name))->text(); };
    EXPECT_EQ(text("aboutTitle"), QStringLiteral("About"));
    EXPECT_EQ(text("creditText"),
              QStringLiteral("The game \"Tether!\" (cliffline-demo) is made by Idris Calder and the Brightforge team, 2019, and is "
                             "released under the MIT License. The game belongs to its author; this app is only a launcher that "
                             "downloads it."));
    EXPECT_EQ(text("basedOnText"), QStringLiteral("Based on brightforge-demos/cliffline-demo, MIT License."));
    EXPECT_EQ(text("engineText"),
              QStringLiteral("The Godot engine is free software under the MIT License (godotengine.org). It is downloaded from the "
                             "official godotengine/godot releases and checked against the published SHA-512 checksum."));
    EXPECT_EQ(text("privacyText"), QStringLiteral("Nothing is sent anywhere except the two downloads (the game from GitHub and the "
                                                  "engine from GitHub releases)."));
    // SetUp points the code host at the local test server before the model is built, and the link
    // is expected to follow it.
    const QString address = server.address() + QStringLiteral("/brightforge-demos/cliffline-demo");
    QLabel *link = about.repositoryLink();
    EXPECT_TRUE(link->openExternalLinks());
    // arg replaces both %1 marks, so the target and the visible text are the same address.
    EXPECT_EQ(link->text(), QStringLiteral("<a href=\"%1\">%1</a>").arg(address));
    EXPECT_EQ(link->accessibleName(), address);

    about.activateWindow();
    ASSERT_TRUE(TestSupport::waitForActive(&about));
    // The key goes to whichever widget has the focus. There is a focus widget only while a window
    // of the application is active, hence the wait above.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(about.isVisible());
    EXPECT_FALSE(view->showAbout());
}

} // namespace
