#include "project/ProjectInspector.h"

#include "project/ProjectFiles.h"
#include "support/GodotEngine.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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

// The value after "key=": its first double-quoted string, capped; nothing without one.
std::optional<QString> firstQuoted(QStringView line)
{
    const QStringList strings = detail::quoted(line);
    if (strings.isEmpty())
        return std::nullopt;
    return ProjectFiles::capped(strings.first());
}

// The engine reads a boolean setting as true, or as a whole number other than 0.
bool parseBool(QStringView text)
{
    return text == u"true" || parseVersion(text) != 0;
}

} // namespace

std::optional<QString> findProject(const QString &folder, const LogSink &log)
{
    const QByteArray projectFile = QFile::encodeName(GodotEngine::projectFileName);
    std::vector<QByteArray> level{QFile::encodeName(folder)};
    for (int depth = 1; depth <= searchLevels && !level.empty(); ++depth) {
        std::vector<QByteArray> next;
        std::vector<QByteArray> found;
        for (const QByteArray &current : level) {
            struct stat info;
            if (::stat(ProjectFiles::join(current, projectFile).constData(), &info) == 0) {
                found.push_back(current);
                continue;
            }
            // The last level's sub-folders would never be examined.
            if (depth == searchLevels || !found.empty())
                continue;
            auto entries = ProjectFiles::list(current);
            if (!entries)
                continue;
            // Sorted by their bytes (code-point order for UTF-8), so that the
            // choice never depends on the order the file system lists them in.
            std::sort(entries->begin(), entries->end(),
                      [](const ProjectFiles::Entry &a, const ProjectFiles::Entry &b) { return a.name < b.name; });
            for (const auto &entry : *entries) {
                if (entry.isDirectory && !entry.name.startsWith('.'))
                    next.push_back(ProjectFiles::join(current, entry.name));
            }
        }
        if (!found.empty()) {
            const QString chosen = QFile::decodeName(found.front());
            if (log && found.size() > 1)
                log(QStringLiteral("Found %1 projects at the same depth; using %2 and leaving %3 other(s) alone.")
                        .arg(found.size())
                        .arg(chosen)
                        .arg(found.size() - 1));
            return chosen;
        }
        level = std::move(next);
    }
    return std::nullopt;
}

std::optional<ProjectInfo> inspect(const QString &folder)
{
    const QByteArray path = ProjectFiles::join(QFile::encodeName(folder), QFile::encodeName(GodotEngine::projectFileName));
    const auto bytes = ProjectFiles::readStart(AT_FDCWD, path.constData(), ProjectFiles::maxFileBytes);
    if (!bytes)
        return std::nullopt;
    const auto text = ProjectFiles::decodeUtf8(*bytes);
    if (!text)
        return std::nullopt;

    ProjectInfo info;
    info.folder = folder;
    for (const QStringView rawLine : ProjectFiles::lines(*text)) {
        const QStringView line = ProjectFiles::trimBlanks(rawLine);
        if (line.startsWith(u"config_version=")) {
            info.configVersion = parseVersion(ProjectFiles::trimBlanks(line.sliced(15)));
        } else if (line.startsWith(u"config/name=")) {
            if (auto name = firstQuoted(line)) {
                info.name = *name;
                info.configName = std::move(name);
            }
        } else if (line.startsWith(u"run/main_scene=")) {
            info.mainScene = firstQuoted(line).value_or(QString());
        } else if (line.startsWith(u"config/features=")) {
            info.features.clear();
            for (const QString &feature : detail::quoted(line))
                info.features.append(ProjectFiles::capped(feature));
        } else if (line.startsWith(u"config/use_custom_user_dir=")) {
            info.useCustomUserDir = parseBool(ProjectFiles::trimBlanks(line.sliced(27)));
        } else if (line.startsWith(u"config/custom_user_dir_name=")) {
            info.customUserDirName = firstQuoted(line).value_or(QString());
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
