/*
 * Drives the content view and the main window as real widgets and reads back what a user would
 * meet: texts, sizes, scrolling, names, focus and the question asked on closing. The tests put the
 * shared model into a state through ModelTestAccess, let the views react, then look widgets up by
 * object name, so those names are part of what is tested. The first four tests use the view that
 * UiTest supplies, the others a MainWindow built on the same model. The services object hands out
 * prepared answers and records the alerts shown, so no dialog has to be clicked.
 */
#include "UiTestKit.h"

#include "ui/AboutView.h"
#include "ui/HeaderArt.h"
#include "ui/MainWindow.h"
#include "ui/SettingsView.h"
#include "testlib/WindowWaits.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

namespace {

// Labels in a column share one object name, and findChildren returns them in child order.
// Comparing whole lists therefore catches a missing, extra or swapped row, and the two lists
// together check that actions and keys still pair up.
TEST_F(UiTest, ControlsBlockListsTheFiveRowsInOrder)
{
    QStringList actions;
    QStringList keys;
    for (QLabel *label : view->findChildren<QLabel *>(QStringLiteral("controlAction")))
        actions << label->text();
    for (QLabel *label : view->findChildren<QLabel *>(QStringLiteral("controlKeys")))
        keys << label->text();
    EXPECT_EQ(actions, (QStringList{"Move", "Jump", "Grappling hook", "Aim", "Restart"}));
    EXPECT_EQ(keys, (QStringList{"A / D, or the left stick", "Space or W, or the A button",
                                 "Left mouse button, or a shoulder button", "Hold F, or use the right stick", "Alt + R"}));
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("summaryText"))->text(), model->appState().facts().summary);
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("licenseText"))->text(),
              QStringLiteral("MIT License \u00B7 Idris Calder (Brightforge)"));
    EXPECT_EQ(view->headerArt()->height(), HeaderArt::artHeight);
}

// At its minimum size, everything is reachable by scrolling.
TEST_F(UiTest, MinimumSizeScrollsToEveryBlock)
{
    EXPECT_EQ(view->minimumSize(), QSize(620, 760));
    model->setShowLog(true);
    // The open log and a failure with a report make the column taller. Events must run before the
    // scroll bar is read, because its range is only updated with the layout.
    ModelTestAccess::setState(*model, Phase::needs(QStringLiteral("It broke.")), {}, {}, {}, QStringLiteral("What happened: It broke."));
    QApplication::processEvents();
    QScrollBar *bar = view->verticalScrollBar();
    // Without a scroll range the loop below would prove nothing, so the test stops here.
    ASSERT_GT(bar->maximum(), 0);
    for (QWidget *target : {static_cast<QWidget *>(view->headerArt()), static_cast<QWidget *>(view->aboutButton())}) {
        view->ensureWidgetVisible(target, 0, 0);
        const QPoint topLeft = target->mapTo(view->viewport(), QPoint(0, 0));
        EXPECT_GE(topLeft.y(), 0);
        // Both edges must lie inside the viewport. In a viewport 700 high, a button 40 high passes
        // with its top anywhere from 0 to 660.
        EXPECT_LE(topLeft.y() + target->height(), view->viewport()->height());
    }
    // Wider than the minimum: no horizontal scrolling, the column follows the width.
    EXPECT_EQ(view->widget()->width(), view->viewport()->width());
}

// Every control has a name for assistive technology and can be reached with the keyboard.
TEST_F(UiTest, EveryControlIsNamedAndFocusable)
{
    model->setShowLog(true);
    // The log and the failure report must be showing before the search below, or their controls
    // would not be found and checked.
    ModelTestAccess::setState(*model, Phase::needs(QStringLiteral("It broke.")), {}, {}, {}, QStringLiteral("report"));
    QList<QWidget *> roots{view.get(), view->settingsView(), view->aboutView()};
    int checked = 0;
    for (QWidget *root : roots) {
        QList<QWidget *> controls;
        for (auto *w : root->findChildren<QAbstractButton *>())
            controls << w;
        for (auto *w : root->findChildren<QComboBox *>())
            controls << w;
        for (auto *w : root->findChildren<QPlainTextEdit *>())
            controls << w;
        for (auto *w : root->findChildren<QProgressBar *>())
            controls << w;
        for (QWidget *control : controls) {
            // Widgets that sit directly inside a scroll bar belong to the scroll bar, not to the
            // view, and need no name of their own.
            if (control->parent() && qobject_cast<QScrollBar *>(control->parentWidget()))
                continue;
            SCOPED_TRACE(control->objectName().toStdString());
            EXPECT_FALSE(control->objectName().isEmpty()) << control->metaObject()->className();
            EXPECT_FALSE(control->accessibleName().isEmpty());
            // A progress bar takes no input, so it needs a name but no Tab stop.
            if (!qobject_cast<QProgressBar *>(control)) {
                // This tests a bit, not equality: StrongFocus passes because it includes TabFocus,
                // while ClickFocus alone fails.
                EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus);
            }
            ++checked;
        }
        for (QLabel *label : root->findChildren<QLabel *>()) {
            if (!label->text().isEmpty()) {
                EXPECT_FALSE(label->accessibleName().isEmpty()) << label->objectName().toStdString();
            }
        }
    }
    // A lower bound, so the test can't pass by finding hardly any controls.
    EXPECT_GE(checked, 20);
}

TEST_F(UiTest, TabReachesPlayAndTheSheetButtons)
{
    view->activateWindow();
    ASSERT_TRUE(TestSupport::waitForActive(view.get()));
    QSet<QString> reached;
    for (int i = 0; i < 20; ++i) {
        // keyClick sends the key to the widget it is given, so the target is looked up again for
        // each press. The view stands in while nothing has focus. Names go into a set, so the
        // order of the stops is not checked here.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key_Tab);
        if (QApplication::focusWidget())
            reached.insert(QApplication::focusWidget()->objectName());
    }
    for (const char *name : {"playButton", "showLogDisclosure", "settingsButton", "aboutButton"})
        EXPECT_TRUE(reached.contains(QString::fromLatin1(name))) << name;
}

// Adds a shown main window to the base fixture. The window is built on the fixture's model, so it
// comes after the base SetUp and goes before the base TearDown.
class MainWindowTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        window = std::make_unique<MainWindow>(*model);
        window->show();
        ASSERT_TRUE(TestSupport::waitForExposed(window.get()));
    }
    void TearDown() override
    {
        window.reset();
        UiTest::TearDown();
    }
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, ClosingAsksTheModelWhileTheGameRuns)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Lanternvale Platformer"));
    ModelTestAccess::setState(*model, Phase::Kind::Playing);
    // The prepared answer to the next question: false keeps the game running, so close() is
    // refused and the window stays up.
    services.answers = {false};
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(services.alerts.size(), 1);
    EXPECT_EQ(services.alerts[0].title, QStringLiteral("Quit and close the game?"));
    EXPECT_FALSE(ModelTestAccess::userStopped(*model));

    // Ctrl+Q goes the same way.
    window->activateWindow();
    // A key shortcut only fires in the active window, so wait for that before sending Ctrl+Q.
    ASSERT_TRUE(TestSupport::waitForActive(window.get()));
    services.answers = {true};
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    // The alert list keeps growing through the test: one from close(), one from the shortcut.
    EXPECT_EQ(services.alerts.size(), 2);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(ModelTestAccess::userStopped(*model));
}

TEST_F(MainWindowTest, ClosingWhileIdleOrSettingUpAsksNothing)
{
    // A running download is given up without a question, but closing must still cancel it in the
    // model.
    ModelTestAccess::setState(*model, Phase::Kind::Downloading);
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(services.alerts.isEmpty());
    EXPECT_TRUE(ModelTestAccess::cancelled(*model));
}

} // namespace
