// The order of the system calls behind DurableFile::write on a real run: on
// ext4 a flushed new file usually takes its folder entry along, so only the
// calls themselves show whether the folder was flushed too.

#include "support/DurableFile.h"

#include "testlib/SyncOrder.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

// Run by the test below in a process of its own with the shim preloaded.
TEST(DurableFileOrder, DISABLED_WritesUnderTheShim)
{
    const QString target = qEnvironmentVariable("LV_SYNC_TARGET");
    ASSERT_FALSE(target.isEmpty());
    DurableFile::write(target, "first");
    DurableFile::write(target, "second, replacing it");
}

TEST(DurableFileOrder, TheFolderIsFlushedAfterTheFile)
{
    const QString folder = TestSupport::scratchDir() + QStringLiteral("/new-folder");
    const QString target = folder + QStringLiteral("/marker");
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LV_SYNC_TARGET"), target);
    TestSupport::writeFile(folder + QStringLiteral("/other"), "");
    const SyncOrder::Run run = SyncOrder::runHidden(QStringLiteral("DurableFileOrder.DISABLED_WritesUnderTheShim"), extra);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QString file = QFileInfo(target).canonicalFilePath();
    ASSERT_FALSE(file.isEmpty());
    const QList<SyncOrder::Event> events = SyncOrder::read(run.log, run.pid);
    const std::optional<QString> why = SyncOrder::notDurable(events, file);
    EXPECT_EQ(why, std::nullopt) << why.value_or(QString()).toStdString() << "; the calls:\n"
                                 << SyncOrder::describe(events, QFileInfo(file).path()).toStdString();
}

} // namespace
