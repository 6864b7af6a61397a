#include "project/ProjectInspector.h"

#include "project/ProjectFiles.h"
#include "project/ProjectTexts.h"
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
                log(ProjectTexts::projectsAtSameDepth(static_cast<qsizetype>(found.size()), chosen));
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
    const auto firstString = [](const detail::Value &value) -> std::optional<QString> {
        if (value.strings.isEmpty())
            return std::nullopt;
        return ProjectFiles::capped(value.strings.first());
    };
    detail::readSettings(*bytes, [&](const QString &section, const QString &key, const detail::Value &value) {
        // As the engine: config_version only before the first section, the rest under [application].
        if (section.isEmpty()) {
            if (key == u"config_version")
                info.configVersion = value.quoted ? 0 : parseVersion(value.scalar);
            return;
        }
        if (section != u"application")
            return;
        if (key == u"config/name") {
            if (auto name = firstString(value)) {
                info.name = *name;
                info.configName = std::move(name);
            }
        } else if (key == u"run/main_scene") {
            info.mainScene = firstString(value).value_or(QString());
        } else if (key == u"config/features") {
            info.features.clear();
            for (const QString &feature : value.strings)
                info.features.append(ProjectFiles::capped(feature));
        } else if (key == u"config/use_custom_user_dir") {
            // A quoted text counts as true when it is not empty, as the engine turns a string into a boolean.
            info.useCustomUserDir = value.quoted ? !value.strings.value(0).isEmpty() : parseBool(value.scalar);
        } else if (key == u"config/custom_user_dir_name") {
            info.customUserDirName = firstString(value).value_or(QString());
        }
    });
    if (info.configVersion == 0)
        return std::nullopt;

    info.usesCSharp = info.features.contains(QStringLiteral("C#")) || text->contains(u"[mono]")
        || hasCSharpSolution(QFile::encodeName(folder));
    return info;
}

namespace detail {

namespace {

[[nodiscard]] QString fromUnits(const std::vector<char32_t> &units)
{
    // The engine's strings end at a NUL wherever they are used as text.
    std::vector<char32_t> kept;
    for (const char32_t unit : units) {
        if (unit == 0)
            break;
        kept.push_back(unit);
    }
    return QString::fromUcs4(kept.data(), qsizetype(kept.size()));
}

// The length of the sequence a lead byte starts, as Godot 3 reads it (up to six
// bytes); 0 for a byte that cannot start one.
int leadLength(unsigned char c)
{
    if ((c & 0x80) == 0)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    if ((c & 0xFC) == 0xF8)
        return 5;
    if ((c & 0xFE) == 0xFC)
        return 6;
    return 0;
}

bool isHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(unsigned char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool isIdentifierStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The project file's bytes as the engine's settings parser walks them.
class SettingsReader
{
public:
    explicit SettingsReader(QByteArrayView text) : m_text(text) {}

    [[nodiscard]] bool atEnd() const { return m_at >= m_text.size(); }
    [[nodiscard]] unsigned char peek(qsizetype ahead = 0) const
    {
        return m_at + ahead < m_text.size() ? static_cast<unsigned char>(m_text[m_at + ahead]) : 0;
    }
    unsigned char next() { return atEnd() ? 0 : static_cast<unsigned char>(m_text[m_at++]); }
    [[nodiscard]] qsizetype position() const { return m_at; }
    void moveTo(qsizetype at) { m_at = at; }

    void skipLine()
    {
        while (!atEnd() && next() != '\n') {
        }
    }

    // A string whose opening quote has been read: escapes as the engine reads them,
    // or nothing when it is not closed or an escape is malformed (the engine stops there).
    std::optional<QString> string()
    {
        std::vector<char32_t> units;
        for (;;) {
            const unsigned char c = next();
            if (c == 0)
                return std::nullopt;
            if (c == '"')
                break;
            if (c != '\\') {
                units.push_back(c);
                continue;
            }
            const unsigned char escaped = next();
            switch (escaped) {
            case 0: return std::nullopt;
            case 'b': units.push_back(8); break;
            case 't': units.push_back(9); break;
            case 'n': units.push_back(10); break;
            case 'f': units.push_back(12); break;
            case 'r': units.push_back(13); break;
            case 'u': {
                char32_t value = 0;
                for (int i = 0; i < 4; ++i) {
                    const unsigned char digit = next();
                    if (!isHex(digit))
                        return std::nullopt;
                    value = (value << 4) | char32_t(hexValue(digit));
                }
                units.push_back(value);
                break;
            }
            default: units.push_back(escaped); // \" and \\ among them
            }
        }
        return detail::godotString(units);
    }

    // A value in brackets, from its opening bracket to the matching close; the
    // strings directly inside go to strings. False when the file ends first.
    bool bracketed(QStringList &strings)
    {
        int depth = 0;
        while (!atEnd()) {
            const unsigned char c = next();
            if (c == '"') {
                std::optional<QString> text = string();
                if (!text)
                    return false;
                if (depth == 1)
                    strings.append(*text);
            } else if (c == '(' || c == '[' || c == '{') {
                ++depth;
            } else if (c == ')' || c == ']' || c == '}') {
                if (--depth <= 0)
                    return true;
            } else if (c == ';') {
                skipLine();
            }
        }
        return false;
    }

    // The rest of the line: a carriage return before its line feed belongs to the line end.
    QString restOfLine()
    {
        const qsizetype begin = m_at;
        qsizetype end = m_text.indexOf('\n', begin);
        m_at = end < 0 ? m_text.size() : end + 1;
        if (end < 0)
            end = m_text.size();
        else if (end > begin && m_text[end - 1] == '\r')
            --end;
        return QString::fromUtf8(m_text.sliced(begin, end - begin));
    }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
};

// The value after "=": false where the engine would stop reading the file.
bool readValue(SettingsReader &reader, detail::Value &value)
{
    while (reader.peek() == ' ' || reader.peek() == '\t')
        reader.next();
    const unsigned char c = reader.peek();
    if (c == '"') {
        reader.next();
        std::optional<QString> text = reader.string();
        if (!text)
            return false;
        value.quoted = true;
        value.strings = {*text};
        return true;
    }
    if (c == '[' || c == '{')
        return reader.bracketed(value.strings);
    if (isIdentifierStart(c)) {
        // A constructor such as PoolStringArray( "a", "b" ).
        qsizetype ahead = 1;
        while (isIdentifierStart(reader.peek(ahead)) || (reader.peek(ahead) >= '0' && reader.peek(ahead) <= '9'))
            ++ahead;
        while (reader.peek(ahead) == ' ' || reader.peek(ahead) == '\t')
            ++ahead;
        if (reader.peek(ahead) == '(') {
            reader.moveTo(reader.position() + ahead);
            return reader.bracketed(value.strings);
        }
    }
    value.scalar = ProjectFiles::trimBlanks(reader.restOfLine()).toString();
    return true;
}

} // namespace

QString godotString(const std::vector<char32_t> &units)
{
    // Godot 3 collects a quoted string's bytes and its escapes' code units, cuts
    // every unit to a byte and decodes that as UTF-8 (so "\u00e9" alone gives é,
    // and "\u4e2d" gives "-"). Its decoder checks in two passes: a failure in the
    // first leaves the units as they were, one in the second leaves them cut to
    // the count the first pass made, the part decoded so far written over them.
    std::vector<unsigned char> bytes;
    for (const char32_t unit : units) {
        const auto byte = static_cast<unsigned char>(unit & 0xFF);
        if (byte == 0)
            break;
        bytes.push_back(byte);
    }
    size_t at = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;

    size_t count = 0;
    int skip = 0;
    for (size_t i = at; i < bytes.size(); ++i) {
        if (skip > 0) {
            --skip;
            continue;
        }
        const int length = leadLength(bytes[i]);
        if (length == 0 || (length == 2 && (bytes[i] & 0x1E) == 0))
            return fromUnits(units);
        skip = length - 1;
        ++count;
    }
    if (skip > 0)
        return fromUnits(units);
    if (count == 0)
        return {};

    std::vector<char32_t> result(units.begin(), units.begin() + qsizetype(count));
    size_t written = 0;
    size_t remaining = bytes.size() - at;
    while (remaining > 0 && written < result.size()) {
        const unsigned char lead = bytes[at];
        const int length = leadLength(lead);
        if (length == 0 || size_t(length) > remaining || (length == 2 && (lead & 0x1E) == 0))
            return fromUnits(result);
        char32_t decoded = lead;
        if (length > 1) {
            decoded = (0xFFu >> (length + 1)) & lead;
            for (int i = 1; i < length; ++i) {
                const unsigned char follow = bytes[at + size_t(i)];
                if ((follow & 0xC0) != 0x80)
                    return fromUnits(result);
                if (decoded == 0 && i == 2 && ((follow & 0x7F) >> (7 - length)) == 0)
                    return fromUnits(result);
                decoded = (decoded << 6) | (follow & 0x3F);
            }
        }
        result[written++] = decoded;
        remaining -= size_t(length);
        at += size_t(length);
    }
    return fromUnits(result);
}

void readSettings(QByteArrayView text, const SettingSink &sink)
{
    // As the engine's parse_tag_assign_eof: blanks anywhere in a key are dropped,
    // "[" at a key's start opens a section, ";" starts a comment.
    SettingsReader reader(text);
    QString section;
    QString key;
    while (!reader.atEnd()) {
        const unsigned char c = reader.next();
        if (c == ';') {
            reader.skipLine();
        } else if (c == '[' && key.isEmpty()) {
            const qsizetype close = text.indexOf(']', reader.position());
            if (close < 0)
                return;
            std::vector<char32_t> units;
            for (qsizetype i = reader.position(); i < close; ++i)
                units.push_back(static_cast<unsigned char>(text[i]));
            section = ProjectFiles::stripEdges(godotString(units));
            reader.moveTo(close + 1);
        } else if (c == '"') {
            std::optional<QString> quoted = reader.string();
            if (!quoted)
                return;
            key = *quoted;
        } else if (c == '=') {
            Value value;
            if (!readValue(reader, value))
                return;
            sink(section, key, value);
            key.clear();
        } else if (c > 32) {
            key += QLatin1Char(char(c));
        }
    }
}

QStringList quoted(QStringView line)
{
    const QByteArray bytes = line.toUtf8();
    SettingsReader reader(bytes);
    QStringList strings;
    while (!reader.atEnd()) {
        if (reader.next() != '"')
            continue;
        std::optional<QString> text = reader.string();
        if (!text)
            break;
        strings.append(*text);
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
