#include "project/ImportChecker.h"

#include "project/ProjectFiles.h"
#include "support/PlatformError.h"
#include "support/FolderWalk.h"
#include "support/GodotEngine.h"
#include "support/UniqueFd.h"

#include <QFile>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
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

// The fast reading of a sidecar as the engine writes it, in plain ASCII: its
// lines read as resourcePaths() reads them, each target looked up at once.
// Whether the asset is missing; nullopt when the text needs the full reading.
std::optional<bool> asciiSidecarMissing(std::string_view text, int projectFd)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    }
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const auto isEdge = [](char c) { return c == ' ' || c == '"'; };
    constexpr std::string_view prefix = "res://";
    std::string local;
    bool namesAny = false;
    while (!text.empty()) {
        const std::size_t lineFeed = text.find('\n');
        std::string_view line = text.substr(0, lineFeed);
        if (lineFeed == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(lineFeed + 1);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
        }
        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back()))
            line.remove_suffix(1);
        if (!line.starts_with("path"))
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && isEdge(value.front()))
            value.remove_prefix(1);
        while (!value.empty() && isEdge(value.back()))
            value.remove_suffix(1);
        if (!value.starts_with(prefix))
            continue;
        namesAny = true;
        local.assign("./").append(value.substr(prefix.size()));
        struct stat info; // any entry counts, a dangling link too
        if (::fstatat(projectFd, local.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return false;
    }
    return namesAny; // no path at all: the engine was told not to import it
}

bool textMissing(const QByteArray &bytes, int projectFd)
{
    const auto text = ProjectFiles::decodeUtf8(bytes);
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

// sidecarType: the d_type the folder's listing gave the asset's sidecar, if it holds one.
bool isMissing(int folderFd, const char *assetName, std::optional<unsigned char> sidecarType, int projectFd)
{
    if (!sidecarType)
        return true;
    static const std::string sidecarSuffix = GodotEngine::sidecarSuffix.toStdString();
    const std::string sidecarName = std::string(assetName) + sidecarSuffix;
    if (*sidecarType == DT_REG) {
        // A regular file by its listing: no fstat, and one read takes the whole
        // of any sidecar the engine writes. A short read of a regular file is its end.
        std::array<char, 16384> buffer;
        ssize_t got;
        {
            const UniqueFd file(::openat(folderFd, sidecarName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (!file.isOpen())
                return true;
            do
                got = ::read(file.get(), buffer.data(), buffer.size());
            while (got < 0 && errno == EINTR);
        }
        if (got < 0)
            return true;
        if (std::size_t(got) < buffer.size()) {
            if (const auto missing = asciiSidecarMissing(std::string_view(buffer.data(), std::size_t(got)), projectFd))
                return *missing;
            return textMissing(QByteArray(buffer.data(), qsizetype(got)), projectFd);
        }
    }
    // Anything else (a link, a big file) is read the long way, which also
    // refuses what is not a regular file.
    const auto bytes = ProjectFiles::readStart(folderFd, sidecarName.c_str(), ProjectFiles::maxFileBytes);
    return !bytes || textMissing(*bytes, projectFd);
}

// A target or a sidecar that is a file of no bytes: what an engine leaves when
// the disk is full, never a real import.
bool hasEmptyTarget(int folderFd, const char *assetName, std::optional<unsigned char> sidecarType, int projectFd)
{
    if (!sidecarType)
        return false;
    static const std::string sidecarSuffix = GodotEngine::sidecarSuffix.toStdString();
    const std::string sidecarName = std::string(assetName) + sidecarSuffix;
    const auto bytes = ProjectFiles::readStart(folderFd, sidecarName.c_str(), ProjectFiles::maxFileBytes);
    // The engine rewrites the sidecar too; on a full disk it is left empty,
    // which reads as an asset the engine was told not to import.
    if (bytes && bytes->isEmpty())
        return true;
    const auto text = bytes ? ProjectFiles::decodeUtf8(*bytes) : std::nullopt;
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

using AssetTest = bool (*)(int folderFd, const char *assetName, std::optional<unsigned char> sidecarType, int projectFd);

// Counts the assets of one folder that pass test and asks for its sub-folders.
int countFolder(int folderFd, std::span<const FolderWalk::Entry> entries,
                const std::function<void(const char *)> &descend, int projectFd, AssetTest test)
{
    static const std::string sidecarSuffix = GodotEngine::sidecarSuffix.toStdString();
    // The listing tells which sidecars exist and what they are, which spares
    // an open for every asset without one and an fstat for every other.
    std::unordered_map<std::string_view, unsigned char> sidecars;
    for (const FolderWalk::Entry &entry : entries) {
        const std::string_view name(entry.name);
        if (name.size() > sidecarSuffix.size() && name.ends_with(sidecarSuffix))
            sidecars.emplace(name.substr(0, name.size() - sidecarSuffix.size()), entry.type);
    }
    int count = 0;
    for (const FolderWalk::Entry &entry : entries) {
        const char *name = entry.name;
        // Hidden entries: the engine's .import data, version control.
        if (name[0] == '.')
            continue;
        unsigned char type = entry.type;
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
                descend(name);
            continue;
        }
        if (!isAsset(name))
            continue;
        const auto sidecar = sidecars.find(std::string_view(name));
        const auto sidecarType = sidecar == sidecars.end() ? std::nullopt : std::optional<unsigned char>(sidecar->second);
        if (test(folderFd, name, sidecarType, projectFd))
            ++count;
    }
    return count;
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

// Assets below project that pass test.
int countAssets(const QString &project, AssetTest test)
{
    // It runs every two seconds during an import and before every Play: each
    // folder is listed once, relative to open descriptors, on a few threads
    // when the tree is big.
    const QByteArray root = QFile::encodeName(project);
    const UniqueFd projectFolder(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!projectFolder.isOpen())
        throw PlatformError::fromErrno(errno, project);
    const int projectFd = projectFolder.get();
    std::atomic<int> count = 0;
    FolderWalk::walk(projectFd, [&](int folderFd, std::span<const FolderWalk::Entry> entries, const auto &descend) {
        count += countFolder(folderFd, entries, descend, projectFd, test);
    });
    return count;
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
