#pragma once

#include "support/UniqueFd.h"

#include <QString>

// An exclusive flock on a file, held while the object lives. The kernel drops it
// when the holder dies, so a crashed process never blocks the next one; the file
// is opened close-on-exec, so a program started meanwhile never keeps it alive.
// Never blocks. One thread at a time.
class FileLock
{
public:
    enum class Links { Follow, Refuse };

    // Opens path, made with permissions when missing; error() says when it could not be.
    FileLock(const QString &path, int permissions, Links links = Links::Follow);
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock();

    // True once this object holds the lock, now or before. False while another
    // holder has it (error() is then EWOULDBLOCK, or EINTR), or for another cause,
    // with its errno in error(); false too when the file could not be opened.
    [[nodiscard]] bool tryLock();

    [[nodiscard]] bool isOpen() const { return m_file.isOpen(); }
    [[nodiscard]] bool isHeld() const { return m_held; }
    // The errno of the last failure to open or to lock; 0 after none.
    [[nodiscard]] int error() const { return m_error; }

    // Lets go of the lock and closes the file.
    void release();

private:
    UniqueFd m_file;
    bool m_held = false;
    int m_error = 0;
};
