#pragma once

#include "install/FileDownloader.h"
#include "install/NetworkSession.h"
#include "support/LogSink.h"
#include "support/Paths.h"
#include "testlib/TestHttpServer.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <memory>
#include <optional>

namespace InstallTest {

using TestSupport::thrown;

// A log sink that keeps every line.
struct RecordedLog
{
    std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();
    [[nodiscard]] LogSink sink() const
    {
        return [lines = lines](const QString &line) { lines->append(line); };
    }
};

// Packs the contents of folder into a new zip archive at zipPath with the zip tool.
inline QString makeZip(const QString &folder, const QString &zipPath)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), zipPath, QStringLiteral(".")});
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        ADD_FAILURE() << "zip failed: " << zip.readAll().toStdString();
    return zipPath;
}

// Names in folder (hidden ones included).
inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Scratch folders the launcher left in the temporary folder.
inline QStringList scratchLeftovers()
{
    return entries(QDir::tempPath()).filter(QRegularExpression(QStringLiteral("^LanternvalePlatformer-")));
}

// A fresh data folder and the test server as the code host; every test must
// leave no scratch folder behind.
class ServedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Paths::removeQuietly(Paths::root());
        qputenv("LANTERNVALE_CODE_HOST", server.address().toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("LANTERNVALE_CODE_HOST");
        EXPECT_TRUE(scratchLeftovers().isEmpty());
        Paths::removeQuietly(Paths::root());
    }

    TestHttpServer server;
    RecordedLog log;
    NetworkSession session;
    FileDownloader downloader{session, [](const DownloadProgress &) {}};
};

} // namespace InstallTest
