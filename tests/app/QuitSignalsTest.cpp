// A termination signal quits the launcher in order: what runs is cancelled and the log says why.

#include "core/CoreTestKit.h"

#include "QuitSignals.h"
#include "core/DataLock.h"
#include "core/DataLockTestAccess.h"
#include "support/Paths.h"
#include "testlib/TestKit.h"

#include <QDir>

#include <csignal>

using namespace CoreKit;

class QuitSignalsTest : public CoreTest
{
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // Runs after the base set-up, so each test starts without a data lock held over from an
        // earlier one.
        DataLockTestAccess::release();
    }
};

TEST_F(QuitSignalsTest, ATerminationSignalCancelsTheSetupAndSaysWhy)
{
    serveEverything();
    // Comes after serveEverything() so that the archive alone stalls and the flow is still
    // downloading when the signal arrives.
    server->serve(gamePath, stalledResponse());
    makeModel();
    QuitSignals::install(*model);

    model->play();
    // Raised before progress shows, the signal could find no setup to cancel.
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().progressText().isEmpty(); }));
    ::raise(SIGTERM);
    waitForFlowEnd();

    EXPECT_TRUE(logContains(QStringLiteral("Received SIGTERM, cancelling the setup and quitting.")))
        << logLines().join('\n').toStdString();
    EXPECT_EQ(logLines().last(), QStringLiteral("Cancelled."));
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
    // A cancelled setup must leave neither a work folder in the temporary folder nor a game
    // folder.
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({QStringLiteral("LanternvalePlatformer-*")}, QDir::AllEntries),
              QStringList());
    EXPECT_FALSE(Paths::exists(Paths::gameFolder()));
}
