#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// Small POSIX helpers shared by the project inspections. Paths are kept as
// local 8-bit bytes so that names which are not valid UTF-8 still resolve.
namespace ProjectFiles {

struct Entry
{
    QByteArray name;
    bool isDirectory = false; // a real folder; a symbolic link to one is not
};

// Direct entries of folder in the order the file system lists them, "." and
// ".." left out; nothing when the folder cannot be opened.
[[nodiscard]] std::optional<std::vector<Entry>> list(const QByteArray &folder);

// Whole contents of a regular file (name relative to dirFd, or an absolute
// path with AT_FDCWD). Nothing for a folder, a pipe or an unreadable file.
[[nodiscard]] std::optional<QByteArray> readFile(int dirFd, const char *name);

// As readFile, but no more than maxBytes; a file cut short ends at its last
// whole line, so no line or UTF-8 sequence is left half read.
[[nodiscard]] std::optional<QByteArray> readStart(int dirFd, const char *name, qsizetype maxBytes);

// The most read of a README, licence or project file, and the most kept of one
// value from them: more is never shown and would only stall the window.
inline constexpr qsizetype maxFileBytes = 1024 * 1024;
inline constexpr qsizetype maxValueChars = 4096;

// The lines of text split at line feeds; a carriage return right before a line
// feed belongs to the line end, a lone one stays in its line.
[[nodiscard]] std::vector<QStringView> lines(QStringView text);

// text cut to maxValueChars, never inside a surrogate pair.
[[nodiscard]] QString capped(QStringView text);

// Strict UTF-8: nothing on any malformed, overlong or truncated sequence.
[[nodiscard]] std::optional<QString> decodeUtf8(const QByteArray &bytes);

// Spaces, tabs and other horizontal space characters; never CR or LF.
[[nodiscard]] inline bool isBlank(QChar c)
{
    return c == u'\t' || c == u' ' || (c.unicode() >= 0x80 && c.category() == QChar::Separator_Space);
}

[[nodiscard]] inline QStringView trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// folder + "/" + name, without doubling a trailing slash.
[[nodiscard]] inline QByteArray join(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The engine's strip_edges: everything up to the space character goes.
[[nodiscard]] QString stripEdges(const QString &text);

} // namespace ProjectFiles
