#include "core/DataLock.h"

#include "support/FileLock.h"
#include "support/Paths.h"

#include <QFileInfo>

#include <memory>
#include <mutex>

namespace {

std::mutex g_mutex;
std::unique_ptr<FileLock> g_lock;

} // namespace

QString DataLock::path()
{
    return Paths::root() + QStringLiteral(".lock");
}

bool DataLock::acquire()
{
    std::lock_guard guard(g_mutex);
    if (g_lock)
        return true;
    const QString file = path();
    try {
        Paths::ensure(QFileInfo(file).absolutePath());
    } catch (...) {
        // Reported by whatever then fails to write there.
    }
    auto lock = std::make_unique<FileLock>(file, 0644, FileLock::Links::Refuse);
    if (!lock->isOpen())
        return true; // no place for a lock at all: nothing to share with either
    if (!lock->tryLock())
        return false;
    g_lock = std::move(lock);
    return true;
}

void DataLock::release()
{
    std::lock_guard guard(g_mutex);
    g_lock.reset();
}

QString DataLock::busyMessage()
{
    return QStringLiteral("Another Lanternvale Platformer window is using the game's files. Close it and try again.");
}
