#pragma once

#include "support/AppError.h"

#include <QString>

#include <optional>

// Where the launcher keeps its files. All paths are absolute, without a trailing slash.
namespace Paths {

// XDG data folder (normally ~/.local/share) + "Lanternvale Platformer". Not created by reading it.
[[nodiscard]] QString root();
[[nodiscard]] QString gameFolder();   // root() + "/Game"
[[nodiscard]] QString engineFolder(); // root() + "/Engine"

// Why root() cannot be used, if it cannot: Qt's file names cannot carry bytes
// that are not valid UTF-8, so a data folder whose name holds such bytes would
// silently become another folder. The sentence names the folder, with the
// bytes that cannot be shown written as \xNN.
[[nodiscard]] std::optional<AppError> rootProblem();

// The temporary folder: TMPDIR (QDir::tempPath()) when it is a folder this user
// can write in, /tmp otherwise. Never created by asking.
[[nodiscard]] QString tempFolder();

// True when folder is a folder this user may make entries in.
[[nodiscard]] bool isWritableFolder(const QString &folder);

// Drops every XDG folder variable (XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME, XDG_RUNTIME_DIR) that holds a relative path, and the relative
// entries of XDG_DATA_DIRS and XDG_CONFIG_DIRS: the XDG rules make them invalid,
// and Qt, the settings and the engine would each take them from the working
// folder. The defaults under the home folder apply instead. The log lines that
// say so. Call once, first thing at start, before Qt reads them.
[[nodiscard]] QStringList settleXdgFolders();

// Points TMPDIR at /tmp for this process and its children when the folder it names
// is missing or cannot be written, and drops an XDG_RUNTIME_DIR that names no folder
// (Qt would make it; without it, runtime files go to a private folder of this
// user). The log lines that say so; none when both could be used or are
// not set. Call once, first thing at start, before Qt reads them.
[[nodiscard]] QStringList settleTempFolder();

// The first group of the UUID of every scratch folder of this data folder: 8
// upper-case hex digits from a hash of root(). Launchers of other data folders
// may share the temporary folder; their scratch folders carry their own tag.
[[nodiscard]] QString scratchTag();

// A new, empty scratch folder (ScratchNames::scratchFolder) in the temporary folder,
// its UUID starting with scratchTag(). Throws PlatformError. Removing it is the caller's business.
[[nodiscard]] QString newTempDir();

// ScratchNames::newUuid(): upper-case 36-character UUID text.
[[nodiscard]] QString newUuidText();

// Allocated bytes (st_blocks * 512) of every regular file below folder, hidden
// ones included; symbolic links are not followed and count nothing. 0 when missing.
[[nodiscard]] qint64 size(const QString &folder);

// Creates folder with its parents; an existing folder is success. Throws PlatformError.
void ensure(const QString &folder);

// True when anything (a symbolic link included) exists at path.
[[nodiscard]] bool exists(const QString &path);

// Deletes path recursively, never following symbolic links; a missing path is
// success. Throws PlatformError naming the entry that could not be removed.
void remove(const QString &path);
// remove(), ignoring every failure.
void removeQuietly(const QString &path) noexcept;

// Renames from to to (same volume). Throws PlatformError.
void move(const QString &from, const QString &to);

// Swaps replacement in at target (same volume). The old target is renamed aside
// (ScratchNames::aside) first and deleted only once the new one is in place, so a failure never leaves
// a half-deleted installed copy. On failure replacement is removed and the error
// thrown; an aside copy that cannot be deleted afterwards is left beside target.
// The new tree is flushed to the disk before the renames, and the renames before
// the old copy is deleted, so a power cut leaves the one or the other whole.
void replace(const QString &target, const QString &replacement);

// Removes a scratch folder when it goes out of scope, whatever the outcome.
struct RemoveOnExit
{
    explicit RemoveOnExit(QString folder) : path(std::move(folder)) {}
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;
    ~RemoveOnExit() { removeQuietly(path); }

    const QString path;
};

} // namespace Paths
