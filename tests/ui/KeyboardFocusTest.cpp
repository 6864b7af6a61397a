// Where the keyboard focus is and what screen readers hear, in the real window.
#include "UiTestKit.h"

#include "ui/LogView.h"
#include "ui/MainWindow.h"
#include "ui/PlayButton.h"
#include "ui/SettingsView.h"
#include "testlib/WindowWaits.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QPushButton>
#include <QToolButton>

namespace {

using K = Phase::Kind;

// Runs each test in a shown and active main window. QApplication::focusWidget() is null while no
// window of the application is active, so SetUp waits for activation before a test looks at the
// focus.
class KeyboardFocusTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        view.reset(); // the window's own content view instead
        window = std::make_unique<MainWindow>(*model);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(TestSupport::waitForActive(window.get()));
    }

    void TearDown() override
    {
        // The window was built on the fixture's model, so it goes before the base class tears
        // down.
        window.reset();
        UiTest::TearDown();
    }

    // The panel inside the window. The fixture's own view is gone after SetUp, so tests here must
    // use this one.
    [[nodiscard]] PlayPanel &windowPanel() const { return *window->contentView()->playPanel(); }
    [[nodiscard]] QWidget *focused() const { return QApplication::focusWidget(); }

    std::unique_ptr<MainWindow> window;
};

TEST_F(KeyboardFocusTest, FocusStartsOnPlayAndTabSkipsTheScrollArea)
{
    EXPECT_EQ(focused(), windowPanel().playButton());
    EXPECT_EQ(window->contentView()->focusPolicy(), Qt::NoFocus);

    // Round the whole Tab chain: every stop is a control, never the scroll area or its viewport.
    QList<QWidget *> stops;
    // Records the focus, then presses Tab, until the focus is back on the first stop. With three
    // controls, stops holds three entries and the loop ends on the third press. The limit of 40
    // ends it if the focus never comes back.
    for (int i = 0; i < 40 && (stops.isEmpty() || focused() != stops.first()); ++i) {
        stops << focused();
        QTest::keyClick(focused(), Qt::Key_Tab);
    }
    // Tells a full round from a loop that merely ran into its limit.
    ASSERT_EQ(focused(), stops.first()) << "Tab came back round to Play";
    for (QWidget *stop : std::as_const(stops)) {
        ASSERT_NE(stop, nullptr);
        EXPECT_NE(stop, window->contentView()) << "the scroll area is in the Tab chain";
        EXPECT_NE(stop, window->contentView()->viewport());
    }
    EXPECT_TRUE(stops.contains(window->findChild<QPushButton *>(QStringLiteral("settingsButton"))));
}

// The failure report and the log view are made when they first show: Tab still
// goes through the window in reading order.
TEST_F(KeyboardFocusTest, TabVisitsAReportAndALogMadeLaterInReadingOrder)
{
    // The last argument is the report text, which brings up the failure report. The log is opened
    // by a click, as a user would do it.
    ModelTestAccess::setState(*model, Phase::needs(QStringLiteral("The download failed.")), {}, std::nullopt, {},
                              QStringLiteral("What happened: The download failed."));
    QTest::mouseClick(windowPanel().logDisclosure(), Qt::LeftButton);
    ASSERT_TRUE(TestSupport::waitFor([&] { return windowPanel().logView()->isVisible(); }));
    ASSERT_TRUE(windowPanel().failureReport()->isVisible());

    // Sets a known starting point, whatever the click on the disclosure did to the focus.
    windowPanel().playButton()->setFocus(Qt::TabFocusReason);
    QStringList order;
    for (int i = 0; i < 8; ++i) {
        // The name is taken before each press, so Play itself is the first of the eight.
        order << (focused() ? focused()->objectName() : QStringLiteral("nothing"));
        QTest::keyClick(focused(), Qt::Key_Tab);
    }
    // Comparing the joined names checks the exact sequence: one extra or missing stop shifts those
    // after it, and a failure prints the whole order.
    EXPECT_EQ(order.join(u' ').toStdString(),
              "playButton failureText copyFailureButton showLogDisclosure logText copyLogButton settingsButton aboutButton");
}

// The focus follows the button that acts on what runs, and comes back to Play.
TEST_F(KeyboardFocusTest, FocusMovesFromPlayToCancelToStopAndBack)
{
    // The steps run in order on one window, each starting from the focus the one before left.
    // "setting up" thus checks that the focus stays on Cancel, and "downloading again" that it
    // leaves Play a second time.
    const struct
    {
        const char *name;
        Phase phase;
        QWidget *expected;
    } steps[] = {
        {"downloading", K::Downloading, windowPanel().cancelButton()},
        {"setting up", K::SettingUp, windowPanel().cancelButton()},
        {"playing", K::Playing, windowPanel().stopButton()},
        {"ready", K::Ready, windowPanel().playButton()},
        {"downloading again", K::Downloading, windowPanel().cancelButton()},
        {"failed", Phase::needs(QStringLiteral("The download failed.")), windowPanel().playButton()},
    };
    ASSERT_EQ(focused(), windowPanel().playButton());
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        ModelTestAccess::setState(*model, step.phase);
        // The focus may move only once events are handled, so this waits for it instead of
        // checking at once.
        EXPECT_TRUE(TestSupport::waitFor([&] { return focused() == step.expected; }))
            << "focus is on " << (focused() ? focused()->objectName().toStdString() : "nothing");
    }
}

// Focus the user put elsewhere stays there.
TEST_F(KeyboardFocusTest, FocusOnAnotherControlStaysWhenThePhaseChanges)
{
    auto *settings = window->findChild<QPushButton *>(QStringLiteral("settingsButton"));
    settings->setFocus(Qt::TabFocusReason);
    ModelTestAccess::setState(*model, K::Downloading);
    ModelTestAccess::setState(*model, K::Playing);
    // Lets a focus change that is still queued take place; without this the check could pass too
    // early.
    QApplication::processEvents();
    EXPECT_EQ(focused(), settings);
}

TEST_F(KeyboardFocusTest, TheResolutionBoxIsNamedResolutionAndSaysItsValue)
{
    // The sheet is made when first opened.
    window->findChild<QPushButton *>(QStringLiteral("settingsButton"))->click();
    auto *picker = window->findChild<QComboBox *>(QStringLiteral("resolutionPicker"));
    ASSERT_NE(picker, nullptr);
    // Qt owns the returned interface and keeps it in its cache, so the test must not delete it.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(picker);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ComboBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Resolution"));
    // Tries the first and the last entry: the spoken value has to follow the selection while the
    // name stays the same.
    for (const int index : {0, picker->count() - 1}) {
        picker->setCurrentIndex(index);
        EXPECT_EQ(accessible->text(QAccessible::Value), picker->itemText(index));
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Resolution"));
    }
    // Stops the test if the count is wrong, because child(0) is used without a check below.
    ASSERT_EQ(accessible->childCount(), 1) << "the pop-up list";
    EXPECT_EQ(accessible->child(0)->object(), static_cast<QObject *>(picker->view()));
    // The lookup must also work backwards, from the child to its index.
    EXPECT_EQ(accessible->indexOfChild(accessible->child(0)), 0);
    // Assistive technology opens the pop-up through this action, so the box must offer it as well
    // as its name and value.
    ASSERT_NE(accessible->actionInterface(), nullptr);
    EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
}

} // namespace
