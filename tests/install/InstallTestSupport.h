#pragma once

#include "support/LogSink.h"
#include "testlib/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <memory>
#include <optional>

namespace InstallTest {

// Runs the task and returns what it threw as E; a failure is recorded when it threw nothing or something else.
template<typename E, typename T>
std::optional<E> thrown(QCoro::Task<T> task)
{
    try {
        TestSupport::run(std::move(task));
        ADD_FAILURE() << "nothing was thrown";
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
    }
    return std::nullopt;
}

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

} // namespace InstallTest
