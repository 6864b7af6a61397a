/*
 * Opens the file once in the constructor and takes a non-blocking flock on that descriptor,
 * keeping the last errno for the caller.
 */
#include "support/FileLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

FileLock::FileLock(const QString &path, int permissions, Links links)
{
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    m_file.reset(::open(QFile::encodeName(path).constData(), flags, permissions));
    if (!m_file.isOpen())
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
    if (!m_file.isOpen())
        return false;
    if (::flock(m_file.get(), LOCK_EX | LOCK_NB) != 0) {
        m_error = errno;
        return false;
    }
    m_error = 0;
    m_held = true;
    return true;
}

void FileLock::release()
{
    // Closing the descriptor drops the flock. Nothing reopens the file, so a later tryLock()
    // returns false.
    m_file.reset();
    m_held = false;
}
