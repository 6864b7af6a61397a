// Fuzzes the reading of project.godot: ProjectInspector::inspect on a real file,
// the strict UTF-8 reader under it, and quoted() on the decoded text.
#include "FuzzSupport.h"

#include "project/ProjectInspector.h"

#include <limits>
#include <optional>

using namespace FuzzSupport;

namespace {

// quoted() where escapes cannot matter: without a backslash or a NUL, a quote
// toggles and an unterminated tail is dropped.
std::optional<QStringList> referenceQuoted(QStringView line)
{
    if (line.contains(u'\\') || line.contains(QChar(0)))
        return std::nullopt;
    QStringList result;
    QString current;
    bool inside = false;
    for (const QChar c : line) {
        if (c == u'"') {
            if (inside) {
                result.append(current);
                current.clear();
            }
            inside = !inside;
        } else if (inside) {
            current.append(c);
        }
    }
    return result;
}

// For plain ASCII text in a line-shaped subset of the engine's format, the whole
// reading can be redone line by line here: every line blank, a section header, or
// one assignment whose value is a bare scalar or one quoted string ending the line;
// no comments, escapes, brackets or parentheses. Returns nothing outside that domain.
std::optional<std::optional<ProjectInfo>> referenceInspect(QByteArrayView raw, const QString &folder)
{
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const auto u = static_cast<unsigned char>(raw[i]);
        const bool crBeforeLf = u == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n';
        if (u >= 0x7F || (u < 0x20 && u != '\t' && u != '\n' && !crBeforeLf))
            return std::nullopt;
        if (u == '\\' || u == ';' || u == '(' || u == ')' || u == '{' || u == '}')
            return std::nullopt;
    }
    auto trimBlanks = [](QByteArrayView v) {
        while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
            v = v.sliced(1);
        while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
            v.chop(1);
        return v;
    };
    auto decimal = [](QByteArrayView v) -> qint64 {
        bool negative = false;
        if (!v.isEmpty() && (v.front() == '+' || v.front() == '-')) {
            negative = v.front() == '-';
            v = v.sliced(1);
        }
        if (v.isEmpty())
            return 0;
        // Accumulate as a negative number so the full range, minimum included, fits.
        qint64 value = 0;
        for (const char c : v) {
            if (c < '0' || c > '9')
                return 0;
            const int digit = c - '0';
            if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
                return 0;
            value = value * 10 - digit;
        }
        if (negative)
            return value;
        return value == std::numeric_limits<qint64>::min() ? 0 : -value;
    };

    // Values are cut to a few kilobytes; the text here is ASCII, one unit a character.
    auto cut = [](const QString &value) { return value.left(4096); };
    ProjectInfo info;
    info.folder = folder;
    QByteArray section;
    for (QByteArrayView rest = raw;;) {
        const qsizetype feed = rest.indexOf('\n');
        QByteArrayView rawLine = feed < 0 ? rest : rest.first(feed);
        if (feed >= 0 && rawLine.endsWith('\r'))
            rawLine.chop(1); // CR LF ends a line
        const QByteArrayView line = trimBlanks(rawLine);
        if (line.startsWith('[')) {
            if (!line.endsWith(']') || line.sliced(1).contains('[') || line.chopped(1).contains(']'))
                return std::nullopt;
            section = trimBlanks(line.sliced(1).chopped(1)).toByteArray();
        } else if (!line.isEmpty()) {
            const qsizetype equals = line.indexOf('=');
            if (equals < 0 || line.contains('[') || line.contains(']'))
                return std::nullopt;
            QByteArray key = line.first(equals).toByteArray();
            key.replace(' ', "").replace('\t', "");
            if (key.contains('"'))
                return std::nullopt;
            const QByteArrayView value = trimBlanks(line.sliced(equals + 1));
            std::optional<QString> quoted;
            if (value.startsWith('"')) {
                if (value.count('"') != 2 || !value.endsWith('"') || value.size() < 2)
                    return std::nullopt;
                quoted = cut(QString::fromLatin1(value.sliced(1).chopped(1)));
            } else if (value.contains('"')) {
                return std::nullopt;
            }
            if (section.isEmpty() && key == "config_version") {
                info.configVersion = quoted ? 0 : decimal(value);
            } else if (section == "application") {
                if (key == "config/name") {
                    if (quoted) {
                        info.name = *quoted;
                        info.configName = *quoted;
                    }
                } else if (key == "run/main_scene") {
                    info.mainScene = quoted.value_or(QString());
                } else if (key == "config/features") {
                    info.features = quoted ? QStringList{*quoted} : QStringList();
                } else if (key == "config/use_custom_user_dir") {
                    info.useCustomUserDir = quoted ? !quoted->isEmpty() : (value == "true" || decimal(value) != 0);
                } else if (key == "config/custom_user_dir_name") {
                    info.customUserDirName = quoted.value_or(QString());
                }
            }
        }
        if (feed < 0)
            break;
        rest = rest.sliced(feed + 1);
    }
    if (info.configVersion == 0)
        return std::optional<ProjectInfo>();
    info.usesCSharp = info.features.contains(QStringLiteral("C#")) || raw.toByteArray().contains("[mono]");
    return std::optional<ProjectInfo>(info);
}

QString describe(const std::optional<ProjectInfo> &info)
{
    if (!info)
        return QStringLiteral("nothing");
    return QStringLiteral("name=%1 config_version=%2 main_scene=%3 features=%4 csharp=%5 config_name=%6 custom=%7 %8")
        .arg(info->name)
        .arg(info->configVersion)
        .arg(info->mainScene, info->features.join(u'|'))
        .arg(info->usesCSharp)
        .arg(info->configName.value_or(QStringLiteral("(none)")))
        .arg(info->useCustomUserDir)
        .arg(info->customUserDirName);
}

void checkQuoted(QStringView text)
{
    const QStringList actual = ProjectInspector::detail::quoted(text);
    if (const auto expected = referenceQuoted(text))
        LV_FUZZ_CHECK(actual == *expected, actual.join(u'|'));
    for (const QString &value : actual)
        LV_FUZZ_CHECK(!value.contains(QChar(0)), value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView raw = bytes(data, size);
    const QString folder = scratch();
    const QString file = folder + QStringLiteral("/project.godot");
    writeFile(file, raw);

    const bool valid = isValidUtf8(raw);
    const std::optional<QString> read = ProjectInspector::detail::readUtf8(file);
    LV_FUZZ_CHECK(read.has_value() == valid, QStringLiteral("readUtf8 disagrees with strict UTF-8"));
    if (read)
        LV_FUZZ_CHECK(sameText(*read, decodeKeepingBom(raw)), *read);

    const std::optional<ProjectInfo> info = ProjectInspector::inspect(folder);
    if (info) {
        LV_FUZZ_CHECK(valid, QStringLiteral("accepted a file that is not UTF-8"));
        LV_FUZZ_CHECK(info->folder == folder, info->folder);
        LV_FUZZ_CHECK(info->configVersion != 0, QString());
        // The engine's strings end at a NUL.
        LV_FUZZ_CHECK(!info->name.contains(QChar(0)) && !info->mainScene.contains(QChar(0)), info->name + u'|' + info->mainScene);
        LV_FUZZ_CHECK(info->name.size() <= 4096 && info->mainScene.size() <= 4096 && info->customUserDirName.size() <= 4096,
                      QString());
        // The saves folder never leaves the data home, whatever the names say.
        if (const auto saves = SavesFolder::path(*info, folder); saves && *saves != folder)
            LV_FUZZ_CHECK(saves->startsWith(SavesFolder::dataHome() + u'/') && !saves->contains(u"/../")
                              && !saves->endsWith(u"/.."),
                          *saves);
        for (const QString &feature : info->features)
            LV_FUZZ_CHECK(!feature.contains(QChar(0)), feature);
        // The scratch folder holds no .csproj or .sln, so only the text can ask for C#.
        const bool csharp = info->features.contains(QStringLiteral("C#")) || raw.toByteArray().contains("[mono]");
        LV_FUZZ_CHECK(info->usesCSharp == csharp, QString());
    }

    if (const auto expected = referenceInspect(raw, folder))
        LV_FUZZ_CHECK(info == *expected, describe(info) + QStringLiteral("\nexpected ") + describe(*expected));

    const QString text = QString::fromUtf8(raw);
    checkQuoted(text);
    // quoted() is given single lines in practice; check the first one on its own too.
    const qsizetype feed = text.indexOf(u'\n');
    if (feed >= 0)
        checkQuoted(QStringView(text).left(feed));
    return 0;
}
