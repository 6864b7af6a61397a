// ProjectInspector::facts: the README and licence facts shown in the main window.
#include "project/ProjectInspector.h"

#include "project/ProjectFiles.h"
#include "support/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringTokenizer>

#include <fcntl.h>

namespace ProjectInspector {

namespace {

constexpr int maxFolders = 6;

void readLicense(const QString &text, RepoFacts &facts)
{
    bool first = true;
    for (const QStringView rawLine : QStringTokenizer(text, u'\n')) {
        const QStringView line = ProjectFiles::trimBlanks(rawLine);
        if (line.isEmpty())
            continue;
        if (first) {
            facts.license = line.toString();
            first = false;
        }
        if (line.startsWith(u"copyright", Qt::CaseInsensitive)) {
            facts.author = line.toString();
            return;
        }
    }
}

void readReadme(const QString &text, RepoFacts &facts)
{
    static const QString keyword = QStringLiteral("#+DESCRIPTION:");
    for (const QStringView line : QStringTokenizer(text, u'\n')) {
        // Only the keyword's own length is upper-cased: a long line costs nothing more.
        if (line.size() < keyword.size() || line.first(keyword.size()).toString().toUpper() != keyword)
            continue;
        const QStringView rest = ProjectFiles::trimBlanks(line.sliced(keyword.size()));
        if (!rest.isEmpty())
            facts.summary = rest.toString();
    }
}

void readFolder(const QString &folder, RepoFacts &facts)
{
    const QByteArray localFolder = QFile::encodeName(folder);
    const auto entries = ProjectFiles::list(localFolder);
    if (!entries)
        return;
    for (const auto &entry : *entries) {
        const QString lower = QFile::decodeName(entry.name).toLower();
        const bool license = lower.startsWith(u"license");
        const bool readme = lower.startsWith(u"readme");
        if (!license && !readme)
            continue;
        const auto bytes = ProjectFiles::readFile(AT_FDCWD, ProjectFiles::join(localFolder, entry.name).constData());
        const auto text = bytes ? ProjectFiles::decodeUtf8(*bytes) : std::nullopt;
        if (!text)
            continue;
        if (license)
            readLicense(*text, facts);
        if (readme)
            readReadme(*text, facts);
    }
}

} // namespace

RepoFacts facts(const QString &folder)
{
    RepoFacts facts;
    const QString stop = QDir::cleanPath(Paths::gameFolder());
    QString current = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (int visited = 0; visited < maxFolders; ++visited) {
        readFolder(current, facts);
        if (current == stop || current == u"/")
            break;
        current = QFileInfo(current).path();
    }
    return facts;
}

} // namespace ProjectInspector
