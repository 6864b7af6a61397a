// ProjectInspector::facts: the README and licence facts shown in the main window.
#include "project/ProjectInspector.h"

#include "project/ProjectFiles.h"
#include "project/ProjectTexts.h"
#include "support/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>

#include <optional>

namespace ProjectInspector {

namespace {

constexpr int maxFolders = 6;
// A licence's name and copyright line are at its top; its wording fits well within this.
constexpr qsizetype licenseBytes = 64 * 1024;

// A licence's text with every run of blanks, line ends and Markdown marks
// made one space, in lower case, so that wording matches however it is wrapped.
QString wording(QStringView text)
{
    QString flat;
    flat.reserve(text.size());
    bool space = false;
    for (const QChar c : text) {
        if (c.isSpace() || c == u'#' || c == u'*' || c == u'_' || c == u'>') {
            space = true;
            continue;
        }
        if (space && !flat.isEmpty())
            flat.append(u' ');
        space = false;
        flat.append(c.toLower());
    }
    return flat;
}

bool has(const QString &flat, const char16_t *phrase)
{
    return flat.contains(QStringView(phrase));
}

// The licence named by its standard wording, or nothing. A licence's body names
// others (the GPL points to the Lesser GPL, the Affero GPL to the GPL, the MPL
// lists the GPLs it works with), so the one whose words come first wins: its
// title, or for the untitled ones their opening sentence.
std::optional<QString> licenseName(QStringView text)
{
    const QString flat = wording(text);
    std::optional<QString> found;
    qsizetype first = flat.size();
    const auto consider = [&](const char16_t *phrase, const auto &name) {
        const qsizetype at = flat.indexOf(QStringView(phrase));
        if (at < 0 || at >= first)
            return;
        if (std::optional<QString> named = name()) {
            first = at;
            found = std::move(named);
        }
    };
    // MIT No Attribution shares the MIT opening but drops its one condition.
    consider(u"permission is hereby granted, free of charge, to any person obtaining a copy", [&] {
        if (has(flat, u"the above copyright notice and this permission notice shall be included"))
            return std::optional(QStringLiteral("MIT License"));
        return std::optional<QString>();
    });
    consider(u"redistribution and use in source and binary forms", [&] {
        if (has(flat, u"neither the name of") || has(flat, u"names of its contributors may be used to endorse"))
            return std::optional(QStringLiteral("BSD 3-Clause License"));
        return std::optional(QStringLiteral("BSD 2-Clause License"));
    });
    consider(u"apache license", [&] {
        return has(flat, u"version 2.0") ? std::optional(QStringLiteral("Apache License 2.0")) : std::nullopt;
    });
    consider(u"gnu lesser general public license", [&] {
        if (has(flat, u"version 3"))
            return std::optional(QStringLiteral("GNU Lesser General Public License v3.0"));
        return std::optional(QStringLiteral("GNU Lesser General Public License v2.1"));
    });
    consider(u"gnu library general public license",
             [] { return std::optional(QStringLiteral("GNU Library General Public License v2.0")); });
    consider(u"gnu affero general public license",
             [] { return std::optional(QStringLiteral("GNU Affero General Public License v3.0")); });
    consider(u"gnu general public license", [&] {
        if (has(flat, u"version 3, 29 june 2007"))
            return std::optional(QStringLiteral("GNU General Public License v3.0"));
        if (has(flat, u"version 2, june 1991"))
            return std::optional(QStringLiteral("GNU General Public License v2.0"));
        return std::optional(QStringLiteral("GNU General Public License"));
    });
    for (const char16_t *title : {u"mozilla public license version 2.0", u"mozilla public license, v. 2.0"})
        consider(title, [] { return std::optional(QStringLiteral("Mozilla Public License 2.0")); });
    consider(u"this software is provided 'as-is', without any express or implied", [&] {
        if (has(flat, u"permission is granted to anyone to use this software for any purpose"))
            return std::optional(QStringLiteral("zlib License"));
        return std::optional<QString>();
    });
    consider(u"this is free and unencumbered software released into the public domain",
             [] { return std::optional(QStringLiteral("The Unlicense")); });
    consider(u"cc0 1.0 universal", [] { return std::optional(QStringLiteral("Creative Commons Zero v1.0 Universal")); });
    return found;
}

// A licence line as shown: blanks and a Markdown hard line break (a trailing
// backslash; two trailing spaces are blanks anyway) taken off.
QStringView shownLine(QStringView rawLine)
{
    QStringView line = ProjectFiles::trimBlanks(rawLine);
    if (line.endsWith(u'\\'))
        line = ProjectFiles::trimBlanks(line.chopped(1));
    return line;
}

void readLicense(const QString &text, const QString &fileName, RepoFacts &facts)
{
    bool first = true;
    for (const QStringView rawLine : ProjectFiles::lines(text)) {
        const QStringView line = shownLine(rawLine);
        if (line.isEmpty())
            continue;
        const bool copyright = line.startsWith(u"copyright", Qt::CaseInsensitive);
        if (first) {
            // A licence that opens with its copyright line names itself only in its wording;
            // one whose wording we do not know is pointed to, never named as another.
            if (!copyright)
                facts.license = ProjectFiles::capped(line);
            else if (auto name = licenseName(text))
                facts.license = std::move(*name);
            else
                facts.license = ProjectFiles::capped(ProjectTexts::seeLicenceFile(fileName));
            first = false;
        }
        if (copyright) {
            facts.author = ProjectFiles::capped(line);
            return;
        }
    }
}

void readReadme(const QString &text, RepoFacts &facts)
{
    static const QString keyword = QStringLiteral("#+DESCRIPTION:");
    for (const QStringView line : ProjectFiles::lines(text)) {
        // Only the keyword's own length is upper-cased: a long line costs nothing more.
        if (line.size() < keyword.size() || line.first(keyword.size()).toString().toUpper() != keyword)
            continue;
        const QStringView rest = ProjectFiles::trimBlanks(line.sliced(keyword.size()));
        if (!rest.isEmpty())
            facts.summary = ProjectFiles::capped(rest);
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
        const auto bytes = ProjectFiles::readStart(AT_FDCWD, ProjectFiles::join(localFolder, entry.name).constData(),
                                                   license ? licenseBytes : ProjectFiles::maxFileBytes);
        const auto text = bytes ? ProjectFiles::decodeUtf8(*bytes) : std::nullopt;
        if (!text)
            continue;
        if (license)
            readLicense(*text, QFile::decodeName(entry.name), facts);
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
