#include "project/ImportChecker.h"

#include "project/ProjectFiles.h"
#include "support/PlatformError.h"
#include "support/GodotEngine.h"

#include <QFile>

#include <array>
#include <optional>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ImportChecker {

namespace {

constexpr std::array<std::string_view, 16> extensions{"png", "jpg", "jpeg", "svg", "webp", "bmp", "tga", "ogg",
                                                      "wav", "mp3", "obj", "glb", "gltf", "dds", "hdr", "exr"};

bool isAsset(const char *name)
{
    const char *dot = std::strrchr(name, '.');
    if (!dot || dot == name)
        return false;
    char lower[5];
    std::size_t length = 0;
    for (const char *c = dot + 1; *c; ++c) {
        if (length == sizeof lower)
            return false;
        lower[length++] = (*c >= 'A' && *c <= 'Z') ? char(*c - 'A' + 'a') : *c;
    }
    const std::string_view extension(lower, length);
    for (const auto candidate : extensions) {
        if (candidate == extension)
            return true;
    }
    return false;
}

// The res:// values of the sidecar's path lines, without "res://", in file order.
QStringList resourcePaths(const QString &sidecarText)
{
    QStringList paths;
    for (const QStringView rawLine : ProjectFiles::lines(sidecarText)) {
        const QStringView line = ProjectFiles::trimBlanks(rawLine);
        if (!line.startsWith(u"path"))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        QStringView value = line.sliced(equals + 1);
        while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'"'))
            value = value.sliced(1);
        while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'"'))
            value.chop(1);
        if (value.startsWith(GodotEngine::resourcePrefix))
            paths.append(value.sliced(GodotEngine::resourcePrefix.size()).toString());
    }
    return paths;
}

// The sidecar's text, or nothing when it cannot be read as UTF-8.
std::optional<QString> sidecarOf(int folderFd, const char *assetName)
{
    static const std::string sidecarSuffix = GodotEngine::sidecarSuffix.toStdString();
    const std::string sidecarName = std::string(assetName) + sidecarSuffix;
    const auto bytes = ProjectFiles::readStart(folderFd, sidecarName.c_str(), ProjectFiles::maxFileBytes);
    return bytes ? ProjectFiles::decodeUtf8(*bytes) : std::nullopt;
}

// A target that is a regular file of no bytes: what an engine leaves when the
// disk is full, never a real import.
bool hasEmptyTarget(int folderFd, const char *assetName, int projectFd)
{
    const auto text = sidecarOf(folderFd, assetName);
    if (!text)
        return false;
    for (const QString &path : resourcePaths(*text)) {
        const QByteArray local = QByteArrayLiteral("./") + QFile::encodeName(path);
        struct stat info;
        if (::fstatat(projectFd, local.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && info.st_size == 0)
            return true;
    }
    return false;
}

bool isMissing(int folderFd, const char *assetName, int projectFd)
{
    const auto text = sidecarOf(folderFd, assetName);
    if (!text)
        return true;
    const QStringList paths = resourcePaths(*text);
    if (paths.isEmpty())
        return false; // the engine was told not to import it
    for (const QString &path : paths) {
        // Relative to the project folder, which saves resolving its path each time.
        // The "./" keeps a value with a leading slash (res:///a.png) inside the
        // project, as sidecarTargets() and the engine read it.
        const QByteArray local = QByteArrayLiteral("./") + QFile::encodeName(path);
        struct stat info; // any entry counts, a dangling link too
        if (::fstatat(projectFd, local.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return false;
    }
    return true;
}

} // namespace

const QSet<QString> &importable()
{
    static const QSet<QString> set = [] {
        QSet<QString> names;
        for (const auto extension : extensions)
            names.insert(QString::fromLatin1(extension.data(), qsizetype(extension.size())));
        return names;
    }();
    return set;
}

namespace {

// Assets below project for which test(folder, asset name, project) holds.
int countAssets(const QString &project, bool (*test)(int, const char *, int))
{
    // A plain readdir walk: it runs every two seconds during an import, and
    // QDirIterator's per-entry stat costs several times as much on big trees.
    const QByteArray root = QFile::encodeName(project);
    const int projectFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (projectFd < 0)
        throw PlatformError::fromErrno(errno, project);
    std::vector<QByteArray> pending{root};
    int missing = 0;
    while (!pending.empty()) {
        const QByteArray folder = std::move(pending.back());
        pending.pop_back();
        const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            continue;
        DIR *dir = ::fdopendir(folderFd);
        if (!dir) {
            ::close(folderFd);
            continue;
        }
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            // Hidden entries: ".", "..", the engine's .import data, version control.
            if (name[0] == '.')
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info;
                type = ::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_DIR) {
                // The engine imports nothing below a folder that holds a .gdignore
                // file, nor below one that is a project of its own.
                struct stat info;
                static const std::string ignoreName = '/' + GodotEngine::importIgnoreName.toStdString();
                static const std::string projectName = '/' + GodotEngine::projectFileName.toStdString();
                const std::string marker = std::string(name) + ignoreName;
                const std::string subProject = std::string(name) + projectName;
                const bool ignored = ::fstatat(folderFd, marker.c_str(), &info, 0) == 0
                    || (::fstatat(folderFd, subProject.c_str(), &info, 0) == 0 && !S_ISDIR(info.st_mode));
                if (!ignored)
                    pending.push_back(ProjectFiles::join(folder, QByteArray(name)));
                continue;
            }
            if (isAsset(name) && test(folderFd, name, projectFd))
                ++missing;
        }
        ::closedir(dir);
    }
    ::close(projectFd);
    return missing;
}

} // namespace

int missingCount(const QString &project)
{
    return countAssets(project, isMissing);
}

int emptyCount(const QString &project)
{
    return countAssets(project, hasEmptyTarget);
}

QStringList sidecarTargets(const QString &sidecarText, const QString &project)
{
    const QString root = project.endsWith(u'/') ? project : project + u'/';
    QStringList targets = resourcePaths(sidecarText);
    for (QString &target : targets)
        target.prepend(root);
    return targets;
}

} // namespace ImportChecker
