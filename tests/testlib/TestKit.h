#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <type_traits>

namespace TestSupport {

// Shell lines for the tests' stand-in engines: the import every PNG below "$project"
// gets, a sidecar and its imported data, as the real editor leaves them.
QByteArray fakeImportShell();

// A new empty folder below this process's TMPDIR.
QString scratchDir();

// Writes bytes to path, creating parent folders; returns path.
QString writeFile(const QString &path, const QByteArray &bytes);

// Writes a /bin/sh script with body to path and makes it executable; returns path.
QString writeScript(const QString &path, const QByteArray &body);

// Zips entry (a path relative to folder, by default all of it) into zipPath with
// the zip tool, as a code host's archive is made; returns the archive's bytes.
QByteArray zipFolder(const QString &folder, const QString &zipPath, const QString &entry = QStringLiteral("."));

// Makes a folder immune to changes for as long as it lives: no entry can be
// added, removed or renamed, nor the folder itself renamed or removed. Root
// ignores permissions, so this sets the immutable flag, which needs root and a
// file system that has it; ok() says whether it took.
class LockedFolder
{
public:
    explicit LockedFolder(QString path);
    ~LockedFolder();
    LockedFolder(const LockedFolder &) = delete;
    LockedFolder &operator=(const LockedFolder &) = delete;
    [[nodiscard]] bool ok() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

// An ext4 file system in an image file of its own, mounted on a folder; needs
// root. The mounts live in a mount namespace of this test process's own, so
// they go with the process however it ends.
class Ext4Image
{
public:
    Ext4Image() = default;
    ~Ext4Image();
    Ext4Image(const Ext4Image &) = delete;
    Ext4Image &operator=(const Ext4Image &) = delete;

    // False, with whyNot(), when it cannot be had here.
    bool mount(const QString &on);
    // The power goes (tests/testlib/PowerCut.c): what was not on the disk is lost.
    // Right after the journal's own commit, or (beforeCommit) at once, when only
    // what was flushed is on the disk.
    bool cutPower(bool beforeCommit = false);
    // Unmounts once nothing holds it any more and mounts it again: the journal is replayed.
    bool remount();
    void unmount();
    [[nodiscard]] const QString &whyNot() const { return m_why; }

private:
    bool attach();
    bool run(const QString &program, const QStringList &arguments);
    bool fail(const QString &why);

    QString m_image, m_on, m_why;
    bool m_mounted = false;
};

// Folder of checked-in fixtures: tests/fixtures.
QString fixturesDir();

// A word no other test's processes carry, to find the processes a test started.
QString uniqueMarker();

// A program in folder named marker that sleeps for the seconds it is given (a
// link to sleep), so the processes a test starts can be found by their name.
QString markedSleep(const QString &folder, const QString &marker);

// The living processes (zombies not counted) whose command line has an argument containing marker.
// The pid of every process /proc lists now.
QList<qint64> processIds();
QList<qint64> processesWith(const QString &marker);

// SIGKILLs what processesWith(marker) finds, so a failed test leaves nothing running.
void killProcessesWith(const QString &marker);

// Runs the event loop until condition holds or the deadline passes.
// The one wait of the tests: when the deadline passes it says which wait gave up.
inline bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds deadline = std::chrono::seconds(60),
                    std::source_location where = std::source_location::current())
{
    if (QTest::qWaitFor(condition, static_cast<int>(deadline.count())))
        return true;
    std::fprintf(stderr, "%s:%u: gave up after %lld ms waiting in %s\n", where.file_name(), static_cast<unsigned>(where.line()),
                 static_cast<long long>(deadline.count()), where.function_name());
    return false;
}

namespace detail {
// QCoro 0.8's waitFor() never returns when the task throws after suspending (its
// helper skips quitting the loop), so the failure is caught inside and rethrown.
template<typename T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr *error)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    co_return std::nullopt;
}

inline QCoro::Task<> catching(QCoro::Task<> task, std::exception_ptr *error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}
} // namespace detail

// Drives a task to its end on the event loop, rethrowing what it throws.
template<typename T>
T run(QCoro::Task<T> task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::catching(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result = QCoro::waitFor(detail::catching(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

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

} // namespace TestSupport
