// Reads every #include in src/ and holds it to the layers: support, project,
// install, core, ui, each including only those below it, and no circle.
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <functional>

namespace {

// Which of our folders each layer may include.
const QMap<QString, QSet<QString>> allowedLayers = {
    {QStringLiteral("support"), {QStringLiteral("support")}},
    {QStringLiteral("project"), {QStringLiteral("project"), QStringLiteral("support")}},
    {QStringLiteral("install"), {QStringLiteral("install"), QStringLiteral("project"), QStringLiteral("support")}},
    {QStringLiteral("core"),
     {QStringLiteral("core"), QStringLiteral("install"), QStringLiteral("project"), QStringLiteral("support")}},
    {QStringLiteral("ui"), {QStringLiteral("ui"), QStringLiteral("core")}},
};

// The plain values the window displays may come from below the core.
const QSet<QString> valuesTheWindowShows = {
    QStringLiteral("project/ProjectInfo.h"),
    QStringLiteral("project/RepoFacts.h"),
    QStringLiteral("support/LogLine.h"),
};

struct Include
{
    QString file; // relative to the source folder
    int line;
    QString target; // as written
};

// Every include of the form "folder/Name.h" or <folder/Name.h> below source.
QList<Include> includesBelow(const QString &source)
{
    // Absolute and with its slash, so that cutting this many characters off an absolute file path
    // leaves a relative one such as "ui/View.cpp".
    const QString prefix = QDir(source).absolutePath() + QLatin1Char('/');
    // Anchored at the start of the line, so an include behind // does not match. Blanks are
    // allowed before and after the #, and the capture is the path without its quotes or brackets.
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*#\s*include\s*["<]([^">]+)[">])"));
    QList<Include> found;
    QDirIterator it(source, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QFileInfo(it.next()).absoluteFilePath();
        QFile file(path);
        // Text mode turns \r\n into \n. An unreadable file fails the running test, but the scan
        // goes on to the rest.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            ADD_FAILURE() << "cannot read " << path.toStdString();
            continue;
        }
        int number = 0;
        while (!file.atEnd()) {
            ++number;
            const auto match = pattern.match(QString::fromUtf8(file.readLine()));
            // A target without a slash, such as <QString>, names no folder and so has no layer to
            // check.
            if (match.hasMatch() && match.captured(1).contains(QLatin1Char('/')))
                found.append({path.mid(prefix.size()), number, match.captured(1)});
        }
    }
    return found;
}

QString describe(const QSet<QString> &layers)
{
    // A QSet has no fixed order; sorting keeps the messages the same from run to run.
    QStringList names(layers.cbegin(), layers.cend());
    names.sort();
    return names.join(QStringLiteral(", "));
}

// One sentence per include that runs back up a layer, naming the file, the line and the include.
QStringList upwardIncludes(const QString &source)
{
    QStringList problems;
    for (const Include &include : includesBelow(source)) {
        // The first path section is the layer: "ui/View.cpp" gives "ui".
        const QString from = include.file.section(QLatin1Char('/'), 0, 0);
        const QString to = include.target.section(QLatin1Char('/'), 0, 0);
        // The target is looked at before the file's own folder, so a file outside the layers is
        // reported only for including one of our headers, once for each such include.
        if (!allowedLayers.contains(to))
            continue; // a library's header, not one of ours
        if (!allowedLayers.contains(from)) {
            problems << include.file + QStringLiteral(" is in no layer");
            continue;
        }
        // The exception takes the full path of the header, so another header from project or
        // support is still refused to ui.
        const bool allowed = allowedLayers.value(from).contains(to)
                             || (from == u"ui" && valuesTheWindowShows.contains(include.target));
        if (!allowed)
            problems << QStringLiteral("%1:%2 includes \"%3\", but %4 may include only %5")
                            .arg(include.file)
                            .arg(include.line)
                            .arg(include.target, from, describe(allowedLayers.value(from)));
    }
    problems.sort();
    return problems;
}

// Each circle of units (a header and its source count as one), as "a -> b -> a".
QStringList includeCircles(const QString &source)
{
    static const QRegularExpression suffix(QStringLiteral(R"(\.(cpp|h)$)"));
    QMap<QString, QStringList> edges;
    for (const Include &include : includesBelow(source)) {
        // Without the suffix, ui/View.cpp and ui/View.h are both "ui/View", so a source including
        // its own header makes no edge. A library target such as QtCore/QString can become an
        // edge, but the walk ends there, as it has no includes of its own here.
        const QString from = QString(include.file).remove(suffix);
        const QString to = QString(include.target).remove(suffix);
        if (from != to && !edges.value(from).contains(to))
            edges[from].append(to);
    }
    QStringList circles;
    // A unit not yet met has no entry, and value() then gives 0.
    QMap<QString, int> state; // 1 = on the path, 2 = done
    QStringList path;
    // A std::function held by reference, because the lambda has to call itself by name.
    std::function<void(const QString &)> visit = [&](const QString &unit) {
        state[unit] = 1;
        path.append(unit);
        for (const QString &next : edges.value(unit)) {
            // Only the part of the path from next onwards belongs to the circle: with the path a,
            // b, c and an include of b, this gives "b -> c -> b".
            if (state.value(next) == 1)
                circles << (path.mid(path.indexOf(next)) << next).join(QStringLiteral(" -> "));
            else if (state.value(next) == 0)
                visit(next);
        }
        path.removeLast();
        // Marked done only after all its includes are walked. Reaching it later by another route
        // neither walks it again nor reports it as a circle.
        state[unit] = 2;
    };
    // Starting from each unvisited unit covers parts of the tree that do not include each other.
    // QMap runs through its keys in sorted order, which settles the unit a circle's text starts
    // with.
    for (auto it = edges.cbegin(); it != edges.cend(); ++it)
        if (state.value(it.key()) == 0)
            visit(it.key());
    return circles;
}

const QString ourSources = QStringLiteral(LV_SOURCE_DIR "/src");

TEST(IncludeRules, EveryIncludeOfOursPointsDownTheLayers)
{
    // With a wrong source path there would be no includes and so no problems, and the check below
    // would pass without having read anything.
    ASSERT_FALSE(includesBelow(ourSources).isEmpty());
    const QStringList problems = upwardIncludes(ourSources);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(IncludeRules, OurIncludesFormNoCircle)
{
    const QStringList circles = includeCircles(ourSources);
    EXPECT_TRUE(circles.isEmpty()) << circles.join(QLatin1Char('\n')).toStdString();
}

// The checks themselves, on a small tree with one of each fault.
TEST(IncludeRules, NameTheFileTheLineAndTheInclude)
{
    const QString tree = TestSupport::scratchDir();
    const auto write = [&](const QString &path, const QByteArray &text) { TestSupport::writeFile(tree + QLatin1Char('/') + path, text); };
    write(QStringLiteral("support/Low.h"), "#pragma once\n#include <QString>\n#include \"support/Other.h\"\n");
    write(QStringLiteral("support/Other.h"), "#pragma once\n#include \"support/Low.h\"\n");
    write(QStringLiteral("support/Up.cpp"), "// a note\r\n#include \"support/Low.h\"\r\n  #  include <core/Model.h>\r\n");
    write(QStringLiteral("ui/View.cpp"),
          "#include \"ui/View.h\"\n#include \"core/Model.h\"\n#include \"project/ProjectInfo.h\"\n"
          "#include \"install/CodeHost.h\"\n#include <QtCore/QString>\n");
    // ui/Widget.h is not in the tree: targets are read as text and not looked up on disk.
    write(QStringLiteral("ui/View.h"), "#pragma once\n#include \"ui/Widget.h\"\n");
    write(QStringLiteral("tools/Loose.cpp"), "#include \"support/Low.h\"\n");

    EXPECT_EQ(upwardIncludes(tree),
              (QStringList{
                  QStringLiteral("support/Up.cpp:3 includes \"core/Model.h\", but support may include only support"),
                  QStringLiteral("tools/Loose.cpp is in no layer"),
                  QStringLiteral("ui/View.cpp:4 includes \"install/CodeHost.h\", but ui may include only core, ui"),
              }));
    // The walk goes from support/Low to support/Other and finds support/Low still on the path.
    // support/Up comes later and meets support/Low already done, so the circle is listed once.
    EXPECT_EQ(includeCircles(tree), QStringList{QStringLiteral("support/Low -> support/Other -> support/Low")});
}

} // namespace
