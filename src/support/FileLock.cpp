/*
 * Takes an exclusive flock through a descriptor opened at construction, storing errno instead of
 * throwing when a step fails.
 */
#include "support/FileLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FileLock::FileLock(const QString &path, int permissions, Links links)
{
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    m_fd = ::open(QFile::encodeName(path).constData(), flags, permissions);
    if (m_fd < 0)
        m_error = errno;
}

FileLock::~FileLock()
{
    release();
}

bool FileLock::tryLock()
{
    if (m_held)
        return true;
    if (m_fd < 0)
        return false;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = errno;
        return false;
    }
    m_error = 0;
    m_held = true;
    return true;
}

void FileLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // With no descriptor left, a later tryLock() returns false: a released object cannot lock
    // again.
    m_fd = -1;
    m_held = false;
}
