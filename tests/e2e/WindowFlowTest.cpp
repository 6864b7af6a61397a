/*
 * Plays and stops a game by real mouse clicks on the content view, with the engine behind the
 * local mirror, and checks after each click that labels, buttons, log and marker file agree.
 */
#include "E2eTestKit.h"

#include "ui/ContentView.h"
#include "testlib/WindowWaits.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace E2e {
namespace {

class WindowFlow : public EngineTest
{
protected:
    void TearDown() override
    {
        // The view was built from *model, so it is destroyed before the base class takes its own
        // state down.
        view.reset();
        EngineTest::TearDown();
    }

    template<typename T>
    T *widget(const char *name) const
    {
        // findChild gives null unless both the object name and the type T match, so callers check
        // the pointer before they use it.
        return view->findChild<T *>(QString::fromLatin1(name));
    }

    std::unique_ptr<ContentView> view;
};

TEST_F(WindowFlow, PlayAndStopByClickingTheButtons)
{
    ASSERT_TRUE(startMirror(QStringLiteral("demo-game")));
    makeModel();
    view = std::make_unique<ContentView>(*model);
    view->resize(ContentView::minimumContentWidth, ContentView::minimumContentHeight);
    view->show();
    ASSERT_TRUE(TestSupport::waitForExposed(view.get()));

    auto *play = widget<QPushButton>("playButton");
    auto *stop = widget<QPushButton>("stopButton");
    auto *title = widget<QLabel>("statusTitle");
    ASSERT_NE(play, nullptr);
    ASSERT_NE(stop, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Not downloaded"));
    ASSERT_TRUE(play->isEnabled());

    QTest::mouseClick(play, Qt::LeftButton);
    // The flow must already be running when mouseClick returns; no event loop turns between the
    // click and this check.
    ASSERT_TRUE(model->flow().isRunning()) << "clicking Play started nothing";
    EXPECT_FALSE(play->isEnabled());
    ASSERT_TRUE(waitForTitle(QStringLiteral("Playing"))) << logText();
    EXPECT_EQ(title->text(), QStringLiteral("Playing"));
    EXPECT_GE(logLines().indexOf(readyLine), 0) << logText();
    EXPECT_TRUE(Paths::exists(marker()));
    EXPECT_FALSE(play->isEnabled());
    ASSERT_TRUE(stop->isVisible());

    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(waitForFlowEnd());
    EXPECT_EQ(logLines().last(), stoppedLine);
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
    EXPECT_EQ(title->text(), QStringLiteral("Ready"));
    EXPECT_FALSE(stop->isVisible());
    EXPECT_TRUE(play->isEnabled());
}

} // namespace
} // namespace E2e
