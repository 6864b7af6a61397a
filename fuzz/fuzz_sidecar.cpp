// Fuzzes the import sidecar reading: ImportChecker::sidecarTargets on the decoded
// input, and missingCount on a project with one asset whose sidecar is the input.
#include "FuzzSupport.h"

#include "project/ImportChecker.h"
#include "project/ProjectInspector.h"
#include "support/Paths.h"

#include <optional>

using namespace FuzzSupport;

namespace {

QString project;

// Printable ASCII, line feeds and carriage returns only: no tabs or other
// characters whose place among the blanks is a matter of taste. There the
// targets can be worked out here.
bool plainAscii(QByteArrayView raw)
{
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x7F || (u < 0x20 && u != '\n' && u != '\r'))
            return false;
    }
    return true;
}

QStringList referenceValues(const QString &text)
{
    QStringList values;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (i + 1 < lines.size() && line.endsWith(u'\r'))
            line.chop(1); // CR LF ends a line; a lone CR is part of it
        // Only spaces count as blanks in the plain domain.
        while (line.startsWith(u' '))
            line.remove(0, 1);
        while (line.endsWith(u' '))
            line.chop(1);
        if (!line.startsWith(QStringLiteral("path")) || !line.contains(u'='))
            continue;
        QString value = line.mid(line.indexOf(u'=') + 1);
        qsizetype begin = 0;
        qsizetype end = value.size();
        while (begin < end && (value[begin] == u' ' || value[begin] == u'"'))
            ++begin;
        while (end > begin && (value[end - 1] == u' ' || value[end - 1] == u'"'))
            --end;
        value = value.mid(begin, end - begin);
        if (value.startsWith(QStringLiteral("res://")))
            values.append(value.mid(6));
    }
    return values;
}

// The target for a res:// value, however the implementation joins it to the root.
bool namesTarget(const QString &target, const QString &relative)
{
    const QString joined = project + u'/' + relative;
    return target == joined || target == QDir::cleanPath(joined) || target == QDir(project).filePath(relative);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    project = scratch() + QStringLiteral("/project");
    ensureFolder(project + QStringLiteral("/.hidden"));
    writeFile(project + QStringLiteral("/a.png"), "not really an image");
    writeFile(project + QStringLiteral("/notes.txt"), "not an asset");
    writeFile(project + QStringLiteral("/.hidden/b.png"), "never counted");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView raw = bytes(data, size);
    const QString text = QString::fromUtf8(raw);

    const QStringList targets = ImportChecker::sidecarTargets(text, project);
    LV_FUZZ_CHECK(targets.size() <= text.count(QStringLiteral("res://")), targets.join(u'|'));
    if (plainAscii(raw)) {
        const QStringList expected = referenceValues(text);
        bool same = targets.size() == expected.size();
        for (qsizetype i = 0; same && i < targets.size(); ++i)
            same = namesTarget(targets[i], expected[i]);
        LV_FUZZ_CHECK(same, targets.join(u'|') + QStringLiteral("\nexpected below the project: ") + expected.join(u'|'));
    }

    writeFile(project + QStringLiteral("/a.png.import"), raw);
    const int missing = ImportChecker::missingCount(project);
    LV_FUZZ_CHECK(missing == 0 || missing == 1, QString::number(missing));
    int expectedMissing = 1;
    bool decidable = true;
    if (const std::optional<QString> sidecar = ProjectInspector::detail::readUtf8(project + QStringLiteral("/a.png.import"))) {
        const QStringList named = ImportChecker::sidecarTargets(*sidecar, project);
        expectedMissing = named.isEmpty() ? 0 : 1;
        for (const QString &target : named) {
            // No file name holds a NUL; how such a target is cut short is no one's contract.
            if (target.contains(QChar(0)))
                decidable = false;
            else if (Paths::exists(target))
                expectedMissing = 0;
        }
    }
    if (decidable)
        LV_FUZZ_CHECK(missing == expectedMissing, QStringLiteral("missingCount %1, expected %2").arg(missing).arg(expectedMissing));
    return 0;
}
