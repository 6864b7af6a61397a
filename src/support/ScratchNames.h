#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The names of the launcher's short-lived folders, made and recognised here only.
// A scratch folder "LanternvalePlatformer-<UUID>" in the temporary folder, its UUID
// starting with the tag of the data folder it works for; a new copy unpacked beside
// its target, "<target>.new-<UUID>"; the copy a swap puts aside, "<target>.old-<UUID>".
// A launcher killed halfway leaves them behind, and the next start knows them by name.
namespace ScratchNames {

// Upper-case 36-character UUID text.
[[nodiscard]] QString newUuid();

// tempFolder + "/LanternvalePlatformer-" + a new UUID whose first group is tag.
[[nodiscard]] QString scratchFolder(const QString &tempFolder, const QString &tag);
// True for the name (without folder) of a scratch folder made with tag.
[[nodiscard]] bool isScratchFolder(QStringView name, const QString &tag);

// target + ".new-" + a new UUID: where a new copy is built and checked before it replaces target.
[[nodiscard]] QString staged(const QString &target);
// target + ".old-" + a new UUID: where a swap keeps the replaced copy until the new one is in place.
[[nodiscard]] QString aside(const QString &target);

struct Copy
{
    QString target; // the name of the folder it was made for
    bool aside;     // an aside copy; else a staged one
};
// What the name (without folder) of a staged or aside copy says; nothing for any other name.
[[nodiscard]] std::optional<Copy> copyOf(QStringView name);

} // namespace ScratchNames
