// Fuzzes the README and licence reading of ProjectInspector::facts. The input is
// split at its first NUL byte into README.org and LICENSE; without a NUL both
// files get the whole input.
#include "FuzzSupport.h"

#include "project/ProjectInspector.h"
#include "support/Paths.h"

#include <optional>

using namespace FuzzSupport;

namespace {

QString projectFolder;

// Plain ASCII whose only control characters are tab, line feed and carriage
// return: there the blanks are exactly space and tab and case mapping keeps
// lengths, so the expected values can be worked out here.
bool plainAscii(QByteArrayView raw)
{
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x7F || (u < 0x20 && u != '\t' && u != '\n' && u != '\r'))
            return false;
    }
    return true;
}

QString trimBlanks(QString s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && (s[begin] == u' ' || s[begin] == u'\t'))
        ++begin;
    while (end > begin && (s[end - 1] == u' ' || s[end - 1] == u'\t'))
        --end;
    return s.mid(begin, end - begin);
}

// The text's lines: split at line feeds, a CR right before one dropped with it.
QStringList textLines(QByteArrayView text)
{
    QStringList lines = QString::fromLatin1(text).split(u'\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].endsWith(u'\r'))
            lines[i].chop(1);
    }
    return lines;
}

// Values are cut to a few kilobytes; the text here is ASCII, one unit a character.
QString cut(const QString &value)
{
    return value.left(4096);
}

void expectSummary(QByteArrayView readme, RepoFacts &expected)
{
    for (const QString &line : textLines(readme)) {
        if (line.toUpper().startsWith(QStringLiteral("#+DESCRIPTION:"))) {
            const QString rest = trimBlanks(line.mid(14));
            if (!rest.isEmpty())
                expected.summary = cut(rest);
        }
    }
}

// The names a licence can be given from its wording.
const QStringList wordingNames{
    QStringLiteral("MIT License"), QStringLiteral("BSD 3-Clause License"), QStringLiteral("BSD 2-Clause License"),
    QStringLiteral("Apache License 2.0"), QStringLiteral("GNU Lesser General Public License v3.0"),
    QStringLiteral("GNU Lesser General Public License v2.1"), QStringLiteral("GNU Library General Public License v2.0"),
    QStringLiteral("GNU Affero General Public License v3.0"), QStringLiteral("GNU General Public License v3.0"),
    QStringLiteral("GNU General Public License v2.0"), QStringLiteral("GNU General Public License"),
    QStringLiteral("Mozilla Public License 2.0"), QStringLiteral("zlib License"), QStringLiteral("The Unlicense"),
    QStringLiteral("Creative Commons Zero v1.0 Universal")};

// actual: the licence name read, taken as right when it is one from the wording
// (its choice among them is checked by the unit tests).
void expectLicence(QByteArrayView licence, RepoFacts &expected, const QString &actual)
{
    QStringList lines;
    for (const QString &line : textLines(licence)) {
        QString trimmed = trimBlanks(line);
        if (trimmed.endsWith(u'\\'))
            trimmed = trimBlanks(trimmed.chopped(1)); // a Markdown hard line break
        if (!trimmed.isEmpty())
            lines.append(cut(trimmed));
    }
    if (lines.isEmpty())
        return;
    if (!lines.first().toLower().startsWith(QStringLiteral("copyright")))
        expected.license = lines.first();
    else if (wordingNames.contains(actual))
        expected.license = actual;
    for (const QString &line : lines) {
        if (line.toLower().startsWith(QStringLiteral("copyright"))) {
            expected.author = line;
            break;
        }
    }
}

QString describe(const RepoFacts &facts)
{
    return QStringLiteral("summary=[%1] license=[%2] author=[%3]").arg(facts.summary, facts.license, facts.author);
}

bool trimmedOneLine(const QString &s)
{
    return !s.isEmpty() && !s.contains(u'\n') && trimBlanks(s) == s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The walk upwards stops at the data folder's Game folder; putting the data
    // folder inside the scratch folder keeps the walk away from real files.
    const QString data = scratch() + QStringLiteral("/data");
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    projectFolder = Paths::gameFolder() + QStringLiteral("/project");
    ensureFolder(projectFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView raw = bytes(data, size);
    const qsizetype nul = raw.indexOf('\0');
    const QByteArrayView readme = nul < 0 ? raw : raw.first(nul);
    const QByteArrayView licence = nul < 0 ? raw : raw.sliced(nul + 1);
    writeFile(projectFolder + QStringLiteral("/README.org"), readme);
    writeFile(projectFolder + QStringLiteral("/LICENSE"), licence);

    const RepoFacts facts = ProjectInspector::facts(projectFolder);
    const RepoFacts defaults;

    if (!isValidUtf8(readme))
        LV_FUZZ_CHECK(facts.summary == defaults.summary, describe(facts));
    if (!isValidUtf8(licence))
        LV_FUZZ_CHECK(facts.license == defaults.license && facts.author == defaults.author, describe(facts));
    LV_FUZZ_CHECK(trimmedOneLine(facts.summary) && trimmedOneLine(facts.license) && trimmedOneLine(facts.author),
                  describe(facts));
    if (facts.author != defaults.author)
        LV_FUZZ_CHECK(facts.author.toLower().startsWith(QStringLiteral("copyright")), describe(facts));

    RepoFacts expected = facts;
    bool checked = false;
    if (plainAscii(readme)) {
        expected.summary = defaults.summary;
        expectSummary(readme, expected);
        checked = true;
    }
    if (plainAscii(licence)) {
        expected.license = defaults.license;
        expected.author = defaults.author;
        expectLicence(licence, expected, facts.license);
        checked = true;
    }
    if (checked)
        LV_FUZZ_CHECK(facts == expected, describe(facts) + QStringLiteral("\nexpected ") + describe(expected));
    return 0;
}
