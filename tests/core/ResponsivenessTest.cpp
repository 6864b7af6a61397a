// The GUI thread keeps turning while a chatty engine floods the log and the
// import watcher counts a large project. This checks that nothing blocks the
// event loop; it is no speed target, so the bound is generous.

#include "core/CoreTestKit.h"

#include "support/LogStore.h"
#include "testlib/TestKit.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace CoreKit;

class ResponsivenessTest : public CoreTest
{
};

TEST_F(ResponsivenessTest, TheEventLoopNeverStallsDuringAFloodedSetupAndGame)
{
    TestGame game;
    game.assets = 5000;
    installGame(game, false);
    installEngine(false);
    control(QStringLiteral("lines"), "500000");
    control(QStringLiteral("play-seconds"), "1.6");
    makeModel();

    QElapsedTimer sinceTick;
    qint64 largestGapMs = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        largestGapMs = std::max(largestGapMs, sinceTick.restart());
    });
    sinceTick.start();
    ticker.start(10);

    playToEnd();
    ticker.stop();

    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logLines().join('\n').toStdString();
    EXPECT_TRUE(logContains(QStringLiteral("engine line 500000")));
    EXPECT_EQ(logLines().last(), QStringLiteral("Game closed normally."));
    EXPECT_EQ(model->log().tail(LogStore::maxLines).size(), LogStore::maxLines);
    EXPECT_LT(largestGapMs, 200) << "the GUI thread was blocked for " << largestGapMs << " ms";
    RecordProperty("largest_gap_ms", static_cast<int>(largestGapMs));
}
