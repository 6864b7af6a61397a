#pragma once

#include "support/UniqueFd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Getting files onto the disk itself, not just into the page cache, before the
// launcher relies on them: a power cut must never leave a copy that reads as
// installed but holds empty files. All operations throw PlatformError.
namespace DurableFile {

// Writes back everything pending on the file system that holds path (syncfs):
// a whole unpacked tree, file data and folders, in one call.
void syncFileSystem(const QString &path);

// Flushes a folder's own entries (fsync on the folder), so a rename or a new
// name inside it survives a power cut.
void syncFolder(const QString &folder);

// Flushes an existing file's data (fsync), as another writer left it; the folder
// is not flushed.
void syncFile(const QString &path);

// The folder that holds path.
[[nodiscard]] QString parentOf(const QString &path);

// Creates or replaces path with bytes, flushes it, then flushes its folder. On a
// failure after the file was opened, the file is removed.
void write(const QString &path, const QByteArray &bytes);

// A new file written piece by piece as its bytes arrive (a download's body).
// Nothing is flushed: it is for scratch files, read once and thrown away; what
// the launcher vouches for is written with write() or flushed with syncFile().
class Stream
{
public:
    // Creates path, which must not exist yet.
    explicit Stream(const QString &path);

    // Appends all of bytes; a failure carries the system's reason (a full disk).
    void append(QByteArrayView bytes);

    [[nodiscard]] const QString &path() const { return m_path; }

private:
    QString m_path;
    UniqueFd m_file;
};

} // namespace DurableFile
