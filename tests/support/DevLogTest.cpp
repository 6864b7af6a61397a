// The developer diagnostics: their own category, silent unless a rule turns it on.

#include "support/DevLog.h"
#include "support/ManagedProcess.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <utility>

namespace {

// A message handler is a plain function without captures, so what it sees has to land in a global.
QStringList g_seen;

// The category goes in front of the text, so a test can tell which one a message came from.
void record(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    g_seen.append(QString::fromUtf8(context.category) + QStringLiteral(": ") + message);
}

// Runs a program that exits with 3 and returns what reached the message handler.
QStringList diagnosticsOfARun()
{
    const QString script = TestSupport::writeScript(TestSupport::scratchDir() + QStringLiteral("/three"),
                                                    QByteArrayLiteral("exit 3\n"));
    g_seen.clear();
    // The handler applies to the whole process, so the previous one goes back in as soon as the
    // run has ended.
    const QtMessageHandler previous = qInstallMessageHandler(record);
    ManagedProcess process;
    const int status = TestSupport::run(process.run(script, {QStringLiteral("an argument")}, [](const QString &) {}));
    qInstallMessageHandler(previous);
    EXPECT_EQ(status, 3);
    // Hands the list over and leaves the global empty for the next run.
    return std::exchange(g_seen, {});
}

} // namespace

TEST(DevLog, IsOffByDefaultAndARuleTurnsItOn)
{
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        GTEST_SKIP() << "QT_LOGGING_RULES is set; its rules override the defaults under test";
    EXPECT_EQ(QString::fromUtf8(devLogC().categoryName()), QStringLiteral("lanternvale.dev"));
    EXPECT_FALSE(devLogC().isDebugEnabled());
    EXPECT_FALSE(devLogC().isInfoEnabled());
    EXPECT_TRUE(devLogC().isWarningEnabled());
    // The whole list is compared, so a warning during an ordinary run would fail here as well.
    EXPECT_EQ(diagnosticsOfARun(), QStringList{});

    QLoggingCategory::setFilterRules(QStringLiteral("lanternvale.dev.debug=true"));
    const QStringList seen = diagnosticsOfARun();
    // Empty rules bring the defaults back, which the last check confirms. This comes before the
    // ASSERT, which could leave the test early with the rule still set.
    QLoggingCategory::setFilterRules({});
    // One message for the start and one for the end; the size has to hold before the two are read
    // by index.
    ASSERT_EQ(seen.size(), 2) << seen.join(u'\n').toStdString();
    EXPECT_TRUE(seen[0].startsWith(QStringLiteral("lanternvale.dev: Started \""))) << seen[0].toStdString();
    EXPECT_TRUE(seen[0].contains(QStringLiteral("/three\" QList(\"an argument\") under keeper "))) << seen[0].toStdString();
    EXPECT_TRUE(seen[1].endsWith(QStringLiteral("/three\" ended: QProcess::NormalExit 3"))) << seen[1].toStdString();
    EXPECT_FALSE(devLogC().isDebugEnabled());
}
