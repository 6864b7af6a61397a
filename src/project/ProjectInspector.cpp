#include "project/ProjectInspector.h"

#include "project/ProjectFiles.h"
#include "support/GodotEngine.h"

#include <QFile>
#include <QStringTokenizer>

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>

namespace ProjectInspector {

namespace {

constexpr int searchLevels = 5;

// A whole decimal integer: optional sign, at least one digit, nothing else,
// within 64 bits. Anything else reads as 0.
qint64 parseVersion(QStringView text)
{
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    if (at == text.size())
        return 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9')
            return 0;
        const quint64 digit = c - u'0';
        if (value > (limit - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return negative ? qint64(0 - value) : qint64(value);
}

bool hasCSharpSolution(const QByteArray &folder)
{
    const auto entries = ProjectFiles::list(folder);
    if (!entries)
        return false;
    for (const auto &entry : *entries) {
        if (entry.name.endsWith(".csproj") || entry.name.endsWith(".sln"))
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> findProject(const QString &folder)
{
    const QByteArray projectFile = QFile::encodeName(GodotEngine::projectFileName);
    std::vector<QByteArray> level{QFile::encodeName(folder)};
    for (int depth = 1; depth <= searchLevels && !level.empty(); ++depth) {
        std::vector<QByteArray> next;
        for (const QByteArray &current : level) {
            struct stat info;
            if (::stat(ProjectFiles::join(current, projectFile).constData(), &info) == 0)
                return QFile::decodeName(current);
            // The last level's sub-folders would never be examined.
            if (depth == searchLevels)
                continue;
            const auto entries = ProjectFiles::list(current);
            if (!entries)
                continue;
            for (const auto &entry : *entries) {
                if (entry.isDirectory && !entry.name.startsWith('.'))
                    next.push_back(ProjectFiles::join(current, entry.name));
            }
        }
        level = std::move(next);
    }
    return std::nullopt;
}

std::optional<ProjectInfo> inspect(const QString &folder)
{
    const QByteArray path = ProjectFiles::join(QFile::encodeName(folder), QFile::encodeName(GodotEngine::projectFileName));
    const auto bytes = ProjectFiles::readFile(AT_FDCWD, path.constData());
    if (!bytes)
        return std::nullopt;
    const auto text = ProjectFiles::decodeUtf8(*bytes);
    if (!text)
        return std::nullopt;

    ProjectInfo info;
    info.folder = folder;
    for (const QStringView rawLine : QStringTokenizer(*text, u'\n')) {
        const QStringView line = ProjectFiles::trimBlanks(rawLine);
        if (line.startsWith(u"config_version=")) {
            info.configVersion = parseVersion(ProjectFiles::trimBlanks(line.sliced(15)));
        } else if (line.startsWith(u"config/name=")) {
            const QStringList strings = detail::quoted(line);
            if (!strings.isEmpty())
                info.name = strings.first();
        } else if (line.startsWith(u"run/main_scene=")) {
            const QStringList strings = detail::quoted(line);
            info.mainScene = strings.isEmpty() ? QString() : strings.first();
        } else if (line.startsWith(u"config/features=")) {
            info.features = detail::quoted(line);
        }
    }
    if (info.configVersion == 0)
        return std::nullopt;

    info.usesCSharp = info.features.contains(QStringLiteral("C#")) || text->contains(u"[mono]")
        || hasCSharpSolution(QFile::encodeName(folder));
    return info;
}

namespace detail {

QStringList quoted(QStringView line)
{
    QStringList strings;
    bool inside = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != u'"')
            continue;
        if (inside)
            strings.append(line.sliced(start, i - start).toString());
        else
            start = i + 1;
        inside = !inside;
    }
    return strings;
}

std::optional<QString> readUtf8(const QString &path)
{
    const auto bytes = ProjectFiles::readFile(AT_FDCWD, QFile::encodeName(path).constData());
    if (!bytes)
        return std::nullopt;
    return ProjectFiles::decodeUtf8(*bytes);
}

} // namespace detail

} // namespace ProjectInspector
