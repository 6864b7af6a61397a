// The engine's setup marker on a real first Play, as the system calls show it:
// written, flushed, and then its folder flushed, so a power cut never keeps
// the promise without the name or the name without the promise.

#include "core/CoreTestKit.h"

#include "testlib/SyncOrder.h"
#include "testlib/TestKit.h"

#include <QFileInfo>

using namespace CoreKit;

namespace {

class MarkerUnderTheShim : public CoreTest
{
};

// Run by the test below in a process of its own with the shim preloaded.
TEST_F(MarkerUnderTheShim, DISABLED_FirstPlay)
{
    const QString report = qEnvironmentVariable("LV_SYNC_REPORT");
    ASSERT_FALSE(report.isEmpty());
    serveEverything();
    control(QStringLiteral("play-seconds"), "1.6");
    makeModel();
    playToEnd();
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logLines().join('\n').toStdString();
    ASSERT_TRUE(QFileInfo::exists(markerFile(false)));
    TestSupport::writeFile(report, QFileInfo(markerFile(false)).canonicalFilePath().toUtf8());
}

TEST(MarkerDurability, AFirstPlayFlushesTheMarkerAndThenItsFolder)
{
    const QString report = TestSupport::scratchDir() + QStringLiteral("/marker-path");
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LV_SYNC_REPORT"), report);
    const SyncOrder::Run run = SyncOrder::runHidden(QStringLiteral("MarkerUnderTheShim.DISABLED_FirstPlay"), extra);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << run.output.toStdString();
    const QString marker = QString::fromUtf8(file.readAll());
    ASSERT_FALSE(marker.isEmpty());
    const QList<SyncOrder::Event> events = SyncOrder::read(run.log, run.pid);
    const std::optional<QString> why = SyncOrder::notDurable(events, marker);
    EXPECT_EQ(why, std::nullopt) << marker.toStdString() << ": " << why.value_or(QString()).toStdString()
                                 << "; the calls:\n" << SyncOrder::describe(events, QFileInfo(marker).path()).toStdString();
}

} // namespace
