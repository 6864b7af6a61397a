// What assistive technology reads and does in the window: actions do what a click
// does, states say what the window shows, and each change is told once.
#include "UiTestKit.h"

#include "ui/AboutView.h"
#include "ui/LinkLabel.h"
#include "ui/MainWindow.h"
#include "ui/PlayButton.h"
#include "ui/SelectableText.h"
#include "ui/StatusDot.h"
#include "ui/SegmentButton.h"
#include "ui/SettingsView.h"
#include "testlib/WindowWaits.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QUrl>

#include <map>

namespace {

using K = Phase::Kind;

// Records every accessibility event the widgets send, by object and kind.
class EventLog
{
public:
    // Only one log may live at a time, because the handler finds it through s_log. That is set
    // before the handler is installed, so the first event already has a log to go to.
    EventLog()
    {
        s_log = this;
        QAccessible::setActive(true);
        m_previous = QAccessible::installUpdateHandler(&EventLog::record);
    }
    ~EventLog()
    {
        // The earlier handler goes back first, so no event comes to record() once s_log is null.
        QAccessible::installUpdateHandler(m_previous);
        s_log = nullptr;
    }

    // Qt hands events on only while a platform accessibility bridge is active, which
    // the offscreen platform has not: then the counts are not checked.
    [[nodiscard]] static bool heard()
    {
        // The desktop suite runs these where a bridge must be there.
        if (!QAccessible::isActive() && qEnvironmentVariableIsSet("LV_ACCESSIBILITY_BRIDGE"))
            ADD_FAILURE() << "no accessibility bridge is active";
        return QAccessible::isActive();
    }

    [[nodiscard]] int count(const QObject *object, QAccessible::Event kind) const
    {
        // Looks the pair up without adding it; an object that sent no event of this kind counts 0.
        const auto found = m_counts.find({object, kind});
        return found == m_counts.end() ? 0 : found->second;
    }
    void clear() { m_counts.clear(); }

private:
    // Static because Qt takes a plain function pointer. Events are counted and not passed on to
    // the handler that was installed before.
    static void record(QAccessibleEvent *event)
    {
        if (s_log)
            ++s_log->m_counts[{event->object(), event->type()}];
    }

    static inline EventLog *s_log = nullptr;
    QAccessible::UpdateHandler m_previous = nullptr;
    // Objects serve only as addresses to compare and are never dereferenced here.
    std::map<std::pair<const QObject *, QAccessible::Event>, int> m_counts;
};

// Null when the widget has no accessible interface or one without actions, so callers check before
// they use it.
QAccessibleActionInterface *actions(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->actionInterface() : nullptr;
}

TEST_F(UiTest, TheWindowModeIsOneChoiceWhoseActionsAreStored)
{
    view->openSettings();
    SettingsView &sheet = *view->settingsView();
    ASSERT_TRUE(TestSupport::waitForExposed(&sheet));
    for (SegmentButton *segment : {sheet.windowedButton(), sheet.fullscreenButton()}) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(segment);
        EXPECT_EQ(accessible->role(), QAccessible::RadioButton);
        EXPECT_EQ(accessible->text(QAccessible::Name), segment->text());
        EXPECT_EQ(accessible->parent()->text(QAccessible::Name), QStringLiteral("Window"));
    }
    // Each row picks the other button than the row before, so the stored value has to change both
    // ways. The last row leaves fullscreen chosen, which the arrow key check below starts from.
    const struct
    {
        SegmentButton *segment;
        bool fullscreen;
    } choices[] = {{sheet.fullscreenButton(), true}, {sheet.windowedButton(), false}, {sheet.fullscreenButton(), true}};
    for (const auto &choice : choices) {
        SCOPED_TRACE(choice.segment->text().toStdString());
        QAccessibleActionInterface *action = actions(choice.segment);
        ASSERT_NE(action, nullptr);
        // Stops here if the action is not offered, as doAction() reports nothing back about a name
        // it does not know.
        ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        action->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(choice.segment->isChecked());
        EXPECT_EQ(model->fullscreen(), choice.fullscreen);
        // A QSettings object of its own reads the stored value, so a model that changed only its
        // own state would fail here.
        EXPECT_EQ(QSettings(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer")).value("fullscreen").toBool(),
                  choice.fullscreen);
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(choice.segment)->state().checked);
    }
    // The arrow keys move the choice as well.
    sheet.activateWindow();
    // Keyboard focus takes effect only in an active window, so this wait comes before setFocus()
    // and the key.
    ASSERT_TRUE(TestSupport::waitForActive(&sheet));
    sheet.fullscreenButton()->setFocus();
    QTest::keyClick(sheet.fullscreenButton(), Qt::Key_Left);
    EXPECT_TRUE(sheet.windowedButton()->isChecked());
    EXPECT_FALSE(model->fullscreen());
}

TEST_F(UiTest, ShowLogSaysWhetherItIsExpandedAndItsActionOpensIt)
{
    // Made before the press, so that the events the press causes are counted.
    EventLog events;
    QToolButton *disclosure = panel().logDisclosure();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(disclosure);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Show log"));
    EXPECT_TRUE(accessible->state().expandable);
    EXPECT_FALSE(accessible->state().expanded);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(model->appState().showLog());
    // The same interface object is asked again: its state has to be worked out at each call, not
    // kept from when it was first queried.
    EXPECT_TRUE(accessible->state().expanded);
    if (EventLog::heard()) {
        // Qt's own for checked, and one for expanded.
        EXPECT_EQ(events.count(disclosure, QAccessible::StateChanged), 2);
    }
    // The same action closes the log again, so it works as a switch and not only as a way to open.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(model->appState().showLog());
    EXPECT_FALSE(accessible->state().expanded);
}

TEST_F(UiTest, TheAboutLinkIsALinkNamedByItsAddress)
{
    view->openAbout();
    AboutView &about = *view->aboutView();
    ASSERT_TRUE(TestSupport::waitForExposed(&about));
    QAccessibleInterface *link = QAccessible::queryAccessibleInterface(about.repositoryLink());
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(link->text(QAccessible::Name), AboutView::repositoryAddress());
    ASSERT_NE(link->actionInterface(), nullptr);
    EXPECT_TRUE(link->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The target is compared instead of pressing the link, so the test opens no browser.
    EXPECT_EQ(about.repositoryLink()->address(), QUrl(AboutView::repositoryAddress()));
}

TEST_F(UiTest, EveryShownLabelHasAName)
{
    const QString step = QStringLiteral("Step 2 of 4 \u00B7 Downloading the engine\u2026");
    // A running download with an amount gives the panel a step, a progress bar and a byte count to
    // show, so those texts are covered too.
    ModelTestAccess::setState(*model, K::Downloading, step, 0.3, QStringLiteral("1 MB of 3 MB"));
    QApplication::processEvents();
    EXPECT_EQ(panel().progressBar()->accessibleDescription(), step);
    for (QLabel *label : view->findChildren<QLabel *>()) {
        // isVisibleTo() asks whether the label would show if the view did, so this works without
        // the view being on the screen. Labels hidden inside the view are passed over and may be
        // nameless.
        if (label->isVisibleTo(view.get())) {
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name).isEmpty()) << label->objectName().toStdString();
        }
    }
    // The Settings sheet's line is a separator, not a nameless frame.
    view->openSettings();
    auto *divider = view->settingsView()->findChild<QFrame *>(QStringLiteral("divider"));
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(divider)->role(), QAccessible::Separator);
}

// A failure takes the focus with what happened; the status labels tell each change once
// (counted where Qt has an accessibility bridge: the offscreen platform has none).
TEST_F(UiTest, AFailureTakesTheFocusAndEachChangeIsToldOnce)
{
    // Focus can only be checked in an active window, so this test shows a whole MainWindow on the
    // fixture's model.
    MainWindow window(*model);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(TestSupport::waitForActive(&window));
    PlayPanel &shown = *window.contentView()->playPanel();
    // Created once the window is up, so events from opening it are not counted.
    EventLog events;

    const QString step = QStringLiteral("Step 1 of 4 \u00B7 Downloading the game from GitHub\u2026");
    ModelTestAccess::setState(*model, K::Downloading, step, 0.1);
    // Repeats the phase and step and changes only the fraction and the amount. The title, detail
    // and dot must therefore still count one NameChanged after both calls, and the progress label
    // one as well.
    ModelTestAccess::setState(*model, K::Downloading, step, 0.2, QStringLiteral("2 MB of 9 MB"));
    QApplication::processEvents();
    if (EventLog::heard()) {
        for (QWidget *label : {static_cast<QWidget *>(shown.titleLabel()), static_cast<QWidget *>(shown.detailLabel()),
                               static_cast<QWidget *>(shown.statusDot())})
            EXPECT_EQ(events.count(label, QAccessible::NameChanged), 1) << label->objectName().toStdString();
        EXPECT_EQ(events.count(shown.progressLabel(), QAccessible::NameChanged), 1);
    }

    // Starts the counts again from 0, so the one change expected below belongs to the failure
    // alone.
    events.clear();
    const QString message = QStringLiteral("The engine archive does not match its published checksum.");
    // Only the phase changes, as when the flow fails.
    ModelTestAccess::setState(*model, Phase::needs(message), step, 0.2, QStringLiteral("2 MB of 9 MB"), QStringLiteral("What happened: ") + message);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), shown.failureText());
    EXPECT_EQ(shown.failureText()->accessibleDescription(), message);
    if (EventLog::heard()) {
        // A lower bound, not an exact count: what matters is that the focus move was told at all.
        EXPECT_GE(events.count(shown.failureText(), QAccessible::Focus), 1);
        for (QWidget *label : {static_cast<QWidget *>(shown.titleLabel()), static_cast<QWidget *>(shown.detailLabel())})
            EXPECT_EQ(events.count(label, QAccessible::NameChanged), 1) << label->objectName().toStdString();
    }

    // The same report again does not take the focus back from where the user went.
    shown.playButton()->setFocus();
    // The step, fraction and amount are now empty but the message is the same. The state is thus
    // set anew without a new failure, and only a new one may move the focus.
    ModelTestAccess::setState(*model, Phase::needs(message), {}, {}, {}, QStringLiteral("What happened: ") + message);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), shown.playButton());
    // The button carries the reason as its description, so a user who stays on it can still learn
    // what happened.
    EXPECT_EQ(shown.playButton()->accessibleDescription(), message);
}

} // namespace
