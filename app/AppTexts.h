#pragma once

#include <QString>

// The sentences of the program around the window that the player reads in the
// log. Values are filled in with arg() only.
namespace AppTexts {

[[nodiscard]] inline QString notPrivateFolder(const QString &folder)
{
    return QStringLiteral("The folder %1 is not a private folder of this user, so it cannot hold the launcher's socket.")
        .arg(folder);
}

// Where the socket went when the runtime folder could not hold it.
[[nodiscard]] inline QString inPrivateFolder(const QString &folder)
{
    return QStringLiteral("the private folder %1").arg(folder);
}
[[nodiscard]] inline QString inPrivateFolderAsCacheTooLong(const QString &folder)
{
    return QStringLiteral("the private folder %1, as the cache folder's path is too long for a socket").arg(folder);
}
[[nodiscard]] inline QString socketNote(const QString &name, const QString &where, const QString &why)
{
    return QStringLiteral("The launcher's socket for later starts is %1 in %2, since %3.").arg(name, where, why);
}

[[nodiscard]] inline QString otherLauncherUnknown(const QString &problem)
{
    return QStringLiteral("Cannot tell whether another launcher is running: %1").arg(problem);
}

} // namespace AppTexts
