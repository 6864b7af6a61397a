#include "project/SavesFolder.h"

#include "project/ProjectFiles.h"

#include <QDir>

#include <array>

namespace SavesFolder {

namespace {

QString appName(const ProjectInfo &info)
{
    return info.configName ? safeName(*info.configName, false) : QString();
}

} // namespace

QString safeName(const QString &text, bool allowSubfolders)
{
    static const std::array<QString, 7> forbidden{QStringLiteral(":"), QStringLiteral("*"), QStringLiteral("?"),
                                                  QStringLiteral("\""), QStringLiteral("<"), QStringLiteral(">"),
                                                  QStringLiteral("|")};
    QString name = ProjectFiles::stripEdges(QString(text).replace(u'\\', u'/'));
    for (const QString &character : forbidden)
        name.replace(character, QStringLiteral("-"));
    // ".." goes so that a custom folder cannot climb out of the data home.
    name.replace(allowSubfolders ? QStringLiteral("..") : QStringLiteral("/"), QStringLiteral("-"));
    return name;
}

QString dataHome()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (xdg.startsWith(u'/'))
        return xdg;
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    return home + QStringLiteral("/.local/share");
}

std::optional<QString> path(const ProjectInfo &info, const QString &projectFolder)
{
    const QString app = appName(info);
    if (app.isEmpty())
        return projectFolder;
    // The engine would land in app_userdata itself or above it, among other
    // games' data; a NUL cannot be in a path at all.
    if (app == u"." || app == u".." || app.contains(QChar(0)))
        return std::nullopt;
    const QString base = dataHome();
    if (info.useCustomUserDir) {
        QString custom = safeName(info.customUserDirName, true);
        if (custom.isEmpty())
            custom = app;
        if (custom.contains(QChar(0)))
            return std::nullopt;
        // As the engine joins them: a leading slash does not add a second one.
        const QString joined = custom.startsWith(u'/') || base.endsWith(u'/') ? base + custom : base + u'/' + custom;
        const QString cleaned = QDir::cleanPath(joined);
        // "." parts alone could still name the data home itself.
        if (cleaned == QDir::cleanPath(base))
            return std::nullopt;
        return cleaned;
    }
    return base + QStringLiteral("/godot/app_userdata/") + app;
}

bool isInsideGame(const ProjectInfo &info)
{
    return appName(info).isEmpty();
}

} // namespace SavesFolder
