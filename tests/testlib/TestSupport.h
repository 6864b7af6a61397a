#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QTest>

#include <chrono>
#include <functional>

namespace TestSupport {

// A new empty folder below this process's TMPDIR.
QString scratchDir();

// Writes bytes to path, creating parent folders; returns path.
QString writeFile(const QString &path, const QByteArray &bytes);

// Writes a /bin/sh script with body to path and makes it executable; returns path.
QString writeScript(const QString &path, const QByteArray &body);

// Folder of checked-in fixtures: tests/fixtures.
QString fixturesDir();

// Runs the event loop until condition holds or the deadline passes.
inline bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds deadline = std::chrono::seconds(60))
{
    return QTest::qWaitFor(condition, static_cast<int>(deadline.count()));
}

// Drives a task to its end on the event loop, rethrowing what it throws.
template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace TestSupport
