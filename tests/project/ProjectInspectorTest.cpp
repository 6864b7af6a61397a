/*
 * Checks how a project is found below a folder and what is read from its project.godot. Most tests
 * pass text to inspectText, which writes it into a fresh folder and returns what inspect makes of
 * it; an empty result means the project is rejected. The helpers under detail and
 * ProjectFiles::readStart are also called directly, for quoting, decoding and the bound on
 * reading. The findProject tests build folder trees and compare the returned path as text. Tests
 * that take permissions away skip that part for root.
 */
#include "project/ProjectInspector.h"

#include "project/ProjectFiles.h"
#include "testlib/ProjectShapes.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Each call gets a folder of its own, so no file of an earlier case, such as a Game.sln, can
// change the result. The folder stays reachable through the result's folder field, which the test
// of huge files uses to read the same file again.
std::optional<ProjectInfo> inspectText(const QByteArray &text)
{
    const QString folder = scratchDir();
    writeFile(folder + "/project.godot", text);
    return ProjectInspector::inspect(folder);
}

struct VersionCase
{
    const char *text;
    // A version of 0 is itself rejected, as the case "config_version=0" shows, so 0 is free to
    // mark rejection.
    qint64 expected; // 0: the project is rejected
};

// Adds nothing to its base; TEST_P needs a named class to tie the test body to the table of values
// below.
class ConfigVersion : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(ConfigVersion, ReadsAWholeDecimalOrRejects)
{
    const auto info = inspectText(GetParam().text);
    if (GetParam().expected == 0) {
        EXPECT_FALSE(info.has_value());
    } else {
        // ASSERT rather than EXPECT, since the next line would otherwise read from an empty
        // optional.
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->configVersion, GetParam().expected);
    }
}

// The last assignment before the first section counts: 3 then 5 gives 5, and 3 then x is rejected
// instead of falling back to 3. One past the largest 64-bit number is rejected too, not wrapped
// round. The smallest is written as -9223372036854775807LL - 1 because 9223372036854775808 would
// not fit the type before the minus is applied.
INSTANTIATE_TEST_SUITE_P(Table, ConfigVersion,
                         ::testing::Values(VersionCase{"config_version=4\n", 4},
                                           VersionCase{"config_version= 4 \n", 4},
                                           VersionCase{"\t config_version=\t4\t\n", 4},
                                           VersionCase{"config_version=4", 4},
                                           VersionCase{"config_version=4\r\n", 4},
                                           VersionCase{"config_version=4\r\r\n", 0}, // one CR is the line end's
                                           VersionCase{"config_version=4\r", 0},       // a lone CR is no line end
                                           VersionCase{"config_version=\r4\n", 0},
                                           VersionCase{"config_version=4a\n", 0},
                                           VersionCase{"config_version=\n", 0},
                                           VersionCase{"config_version=+\n", 0},
                                           VersionCase{"config_version=4.0\n", 0},
                                           VersionCase{"config_version = 4\n", 4}, // the engine drops blanks in a key
                                           VersionCase{"config_version=+5\n", 5},
                                           VersionCase{"config_version=-3\n", -3},
                                           VersionCase{"config_version=0\n", 0},
                                           VersionCase{"config_version=9223372036854775807\n", 9223372036854775807LL},
                                           VersionCase{"config_version=-9223372036854775808\n", -9223372036854775807LL - 1},
                                           VersionCase{"config_version=9223372036854775808\n", 0},
                                           VersionCase{"config_version=3\nconfig_version=5\n", 5},
                                           VersionCase{"config_version=3\n[x]\nconfig_version=5\n", 3}, // x/config_version to the engine
                                           VersionCase{"[application]\nconfig_version=4\n", 0},
                                           VersionCase{"config_version=3\nconfig_version=x\n", 0},
                                           VersionCase{"config_version=\xd9\xa4\n", 0}, // Arabic-Indic four
                                           VersionCase{"; only a comment\n", 0},
                                           VersionCase{"", 0}));

TEST(ProjectInspector, ReadsTheFourKeysFromTheApplicationSection)
{
    const auto info = inspectText("; Engine configuration file.\n"
                                  "config_version=4\n"
                                  "\n"
                                  "[application]\n"
                                  "config/name=\"Tether!\"\n"
                                  "run/main_scene=\"res://scenes/Main.tscn\"\n"
                                  "config/features=PoolStringArray( \"4.2\", \"C#\" )\n");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "Tether!");
    EXPECT_EQ(info->mainScene, "res://scenes/Main.tscn");
    EXPECT_EQ(info->features, QStringList({"4.2", "C#"}));
    // Follows from the "C#" entry among the features; nothing else in this text or its folder
    // points to C#.
    EXPECT_TRUE(info->usesCSharp);
    EXPECT_EQ(info->configVersion, 4);
}

// The engine files a key under the section it stands in: "config/name" counts only
// under [application]; a value may span lines, and what it holds never opens a section.
TEST(ProjectInspector, ApplicationKeysAsTheEngineReadsThem)
{
    struct Case
    {
        const char *text;
        QString name;
        QString mainScene;
    };
    // "Game" is the name given when none is read, and an empty main scene means none was found. So
    // in the second case the name standing above [application] is ignored, and in the
    // fourth-from-last the "]" inside a string does not close the list, or the name Y after it
    // would be lost.
    const Case cases[] = {
        {"[application]\nconfig/name=\"App\"\nrun/main_scene=\"res://a.tscn\"\n", "App", "res://a.tscn"},
        {"config/name=\"Top\"\n[application]\nrun/main_scene=\"res://a.tscn\"\n", "Game", "res://a.tscn"},
        {"[application]\nconfig/name=\"App\"\n[editor]\nconfig/name=\"Editor\"\nrun/main_scene=\"res://e.tscn\"\n", "App", ""},
        {"[ application ]\nconfig/name=\"Spaced\"\n", "Spaced", ""},
        {"[Application]\nconfig/name=\"Case\"\n", "Game", ""},
        {"[application]\n; config/name=\"Comment\"\nconfig/name=\"Real\"\n", "Real", ""},
        {"[application]\n\"config/name\"=\"Quoted key\"\n", "Quoted key", ""},
        // The editor writes a description's line breaks as they are: "[" inside a string is no section.
        {"[application]\nconfig/description=\"Keys:\n[Space] jump\nconfig/name=\\\"no\\\"\"\nconfig/name=\"After\"\n"
         "run/main_scene=\"res://m.tscn\"\n",
         "After", "res://m.tscn"},
        {"[application]\nconfig/name=\"Two\nlines\"\n", "Two\nlines", ""},
        {"[application]\nconfig/features=PoolStringArray( \"a\", \"b\" )\nconfig/name=\"X\"\n", "X", ""},
        {"[application]\nconfig/icon=Object(Foo,\"a\":[ 1, \"]\" ])\nconfig/name=\"Y\"\n", "Y", ""},
        // An unterminated string ends the engine's reading: nothing after it counts.
        {"[application]\nconfig/name=\"Kept\"\nconfig/description=\"open\nconfig/name=\"Lost\"\n", "Kept", ""},
    };
    for (const Case &c : cases) {
        // The version line goes first because inspect rejects a text without one, and because it
        // must stand before any section to count.
        const auto info = inspectText(QByteArray("config_version=4\n") + c.text);
        ASSERT_TRUE(info.has_value()) << c.text;
        EXPECT_EQ(info->name, c.name) << c.text;
        EXPECT_EQ(info->mainScene, c.mainScene) << c.text;
    }
}

// The saves folder follows the name the engine reads, escapes and all.
TEST(ProjectInspector, NamesWithEscapesReadAsTheEngineReadsThem)
{
    struct Case
    {
        const char *written;
        QString name;
    };
    const Case cases[] = {
        {R"(Cliff \"Line\" 2)", QStringLiteral("Cliff \"Line\" 2")},
        {R"(back\\slash)", QStringLiteral("back\\slash")},
        {R"(T\tN\nZ\qQ)", QStringLiteral("T\tN\nZqQ")},
        {R"(A\u00e9)", QString::fromUtf8("A\xc3\xa9")},
        {R"(X\u4e2dY)", QStringLiteral("X-Y")},
    };
    for (const Case &c : cases) {
        const auto info = inspectText(QByteArray("config_version=4\n[application]\nconfig/name=\"") + c.written + "\"\n");
        ASSERT_TRUE(info.has_value()) << c.written;
        EXPECT_EQ(info->name, c.name) << c.written;
        // The two fields agree whenever a name was read. They part only without one, when name
        // falls back to "Game" and configName stays empty.
        EXPECT_EQ(info->configName, c.name) << c.written;
    }
}

TEST(ProjectInspector, UnquotedValuesKeepOrClearTheirFields)
{
    auto info = inspectText("config_version=4\n[application]\nconfig/name=\"First\"\nconfig/name=Bare\n"
                            "run/main_scene=\"res://a.tscn\"\nrun/main_scene=none\n");
    ASSERT_TRUE(info.has_value());
    // A bare word is not a name, so the earlier quoted one stays. The main scene goes the other
    // way: the bare none clears the scene set just before it.
    EXPECT_EQ(info->name, "First");
    EXPECT_EQ(info->mainScene, "");

    EXPECT_EQ(info->configName, "First");

    info = inspectText("config_version=4\n[application]\nconfig/name=Bare\n");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "Game");
    EXPECT_EQ(info->configName, std::nullopt); // the engine would not read it as a name either
    EXPECT_TRUE(info->features.isEmpty());
    EXPECT_FALSE(info->usesCSharp);
}

TEST(ProjectInspector, QuotedStrings)
{
    struct Case
    {
        QString line;
        QStringList expected;
    };
    const Case cases[] = {
        {"no quotes", {}},
        {R"(a="x" b="y z")", {"x", "y z"}},
        {R"("" "")", {"", ""}},
        {R"("one" "two)", {"one"}},           // three quotes: the unpaired tail is dropped
        {R"("a\"b")", {"a\"b"}},                // the engine's escapes
        {R"("a\\" "b")", {"a\\", "b"}},
        {R"("t\tn\nr\rb\bf\f" "\q\/")", {"t\tn\nr\rb\bf\f", "q/"}}, // any other escaped character is itself
        {R"("Caf\u00e9" "\u00E9B")", {QString::fromUtf8("Café"), QString::fromUtf8("éB")}},
        // Godot 3 cuts an escape to a byte before it decodes the string's UTF-8:
        // \u4e2d reads as "-", and a byte that breaks a sequence cuts the string there.
        {R"("X\u4e2dY" "\u00e9BC" "\u00c3\u00a9")", {"X-Y", QString::fromUtf8("é"), QString::fromUtf8("é")}},
        {R"("a\u0000b")", {"a"}},
        {R"("ok" "bad\u12x4" "never")", {"ok"}},  // a malformed escape ends the reading
        {R"("ok" "tail\)", {"ok"}},
        {QString::fromUtf8("\"é ü\""), {QString::fromUtf8("é ü")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProjectInspector::detail::quoted(c.line), c.expected) << qPrintable(c.line);
}

TEST(ProjectInspector, UsesCSharp)
{
    struct Case
    {
        const char *text;
        const char *extraFile; // a file next to project.godot, or null
        bool expected;
    };
    // One sign alone is enough: the exact feature "C#", neither trimmed nor matched in other case;
    // the text [mono], even within a comment; or an entry directly beside project.godot that ends
    // in .sln or .csproj.
    const Case cases[] = {
        {"config/features=PoolStringArray( \"C#\" )\n", nullptr, true},
        {"config/features=PoolStringArray( \"c#\" )\n", nullptr, false},
        {"config/features=PoolStringArray( \"C# \" )\n", nullptr, false},
        {"; built with [mono] once\n", nullptr, true},
        {"", "Game.sln", true},
        {"", "Game.csproj", true},
        {"", ".sln", true},                   // hidden entries count
        {"", "Game.SLN", false},              // case-sensitive
        {"", "Game.sln.bak", false},
        {"", "sub/Game.sln", false},          // sub-folders are not searched
    };
    for (const Case &c : cases) {
        // A new folder for each case, or a Game.sln left by one would make the following ones
        // true.
        const QString folder = scratchDir();
        writeFile(folder + "/project.godot", QByteArray("config_version=4\n[application]\n") + c.text);
        if (c.extraFile)
            writeFile(folder + "/" + c.extraFile, "");
        const auto info = ProjectInspector::inspect(folder);
        ASSERT_TRUE(info.has_value()) << c.text;
        EXPECT_EQ(info->usesCSharp, c.expected) << c.text << " / " << (c.extraFile ? c.extraFile : "");
    }
}

TEST(ProjectInspector, BadInputReadsAsNothing)
{
    EXPECT_FALSE(inspectText("config_version=4\n\xff\xfe garbage\n").has_value());
    EXPECT_FALSE(inspectText("config_version=4\n\xc0\x80\n").has_value());          // overlong NUL
    EXPECT_FALSE(inspectText("config_version=4\n\xed\xa0\x80\n").has_value());      // encoded surrogate
    EXPECT_FALSE(inspectText("config_version=4\nconfig/name=\"\xe2\x82").has_value()); // cut off at the end

    QByteArray binary(64 * 1024, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 7919) & 0xff);
    EXPECT_FALSE(inspectText(binary).has_value());

    // First a folder that exists but holds no project.godot, then a folder that does not exist.
    // Both give an empty result and no exception.
    const QString missing = scratchDir();
    EXPECT_FALSE(ProjectInspector::inspect(missing).has_value());
    EXPECT_FALSE(ProjectInspector::inspect(missing + "/nowhere").has_value());

    const QString folderNamedLikeTheFile = scratchDir();
    QDir().mkpath(folderNamedLikeTheFile + "/project.godot");
    // Here inspect is stricter than findProject, which accepts any entry of that name, a folder
    // included. A caller can therefore be given a folder that inspect then rejects.
    EXPECT_FALSE(ProjectInspector::inspect(folderNamedLikeTheFile).has_value());
    EXPECT_FALSE(ProjectInspector::detail::readUtf8(folderNamedLikeTheFile + "/project.godot").has_value());

    // A named pipe must not block the reader.
    const QString pipeFolder = scratchDir();
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipeFolder + "/project.godot").constData(), 0600), 0);
    EXPECT_FALSE(ProjectInspector::inspect(pipeFolder).has_value());
}

TEST(ProjectInspector, ReadsHugeFilesNoFurtherThanTheBound)
{
    // Long values are cut to a few kilobytes; what lies past the bound is never read.
    const QByteArray longName(1000 * 1000, 'n');
    QByteArray text = "config_version=4\n[application]\nconfig/name=\"" + longName + "\"\n";
    // 20,000 quotes make 10,000 empty pairs, yet only the first may become a feature, as checked
    // below.
    text += "config/features=" + QByteArray(20 * 1000, '"') + "\n";
    text += "run/main_scene=\"res://" + QByteArray(8000, 'm') + "\"\n";
    // Ten million bytes push the [mono] line about 11 MB into the file. Had it been read,
    // usesCSharp would be true, so the false expected below shows that reading stopped before it.
    text += QByteArray(10 * 1000 * 1000, 'x') + "\"quoted\"";
    text += "\n[mono]\nconfig_version=5\n";
    const auto info = inspectText(text);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->configVersion, 4);
    EXPECT_EQ(info->name, QString(longName.first(ProjectFiles::maxValueChars)));
    EXPECT_EQ(info->configName, info->name);
    EXPECT_EQ(info->mainScene.size(), ProjectFiles::maxValueChars);
    // The first pair is the value; the engine reads the other pairs as the next key.
    EXPECT_EQ(info->features, QStringList{QString()});
    EXPECT_FALSE(info->usesCSharp);

    // The cut never leaves half of a character outside the basic plane.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    // The emoji takes two UTF-16 units. After maxValueChars - 1 letters only its first half would
    // fit, so the whole character is dropped and the name ends one short of the limit.
    const QByteArray before = QByteArray(ProjectFiles::maxValueChars - 1, 'a');
    const auto cut = inspectText("config_version=4\n[application]\nconfig/name=\"" + before + emoji.toUtf8() + "tail\"\n");
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->name, QString(before));

    const auto read = ProjectInspector::detail::readUtf8(info->folder + "/project.godot");
    ASSERT_TRUE(read.has_value());
    // Unlike inspect, readUtf8 takes the whole file. The sizes can be compared directly because
    // the text is pure ASCII, one UTF-16 unit for each byte.
    EXPECT_EQ(read->size(), text.size());
}

TEST(ProjectInspector, ReadUtf8)
{
    const QString folder = scratchDir();
    // An empty file is a successful read of an empty text, which callers can tell from the empty
    // optional of a failed one. The next line shows that CR LF comes through unchanged.
    EXPECT_EQ(ProjectInspector::detail::readUtf8(writeFile(folder + "/empty", "")), QString(""));
    EXPECT_EQ(ProjectInspector::detail::readUtf8(writeFile(folder + "/text", "h\xc3\xa9\r\n")), QString::fromUtf8("hé\r\n"));
    EXPECT_FALSE(ProjectInspector::detail::readUtf8(writeFile(folder + "/latin1", "h\xe9")).has_value());
    EXPECT_FALSE(ProjectInspector::detail::readUtf8(folder + "/missing").has_value());
}

// ---- findProject ----

QString makeProjectAt(const QString &root, const QString &relative)
{
    // Without the test for an empty relative path the result would end in a slash and no longer
    // equal the path findProject returns, since the two are compared as text.
    const QString folder = relative.isEmpty() ? root : root + "/" + relative;
    writeFile(folder + "/project.godot", "config_version=4\n");
    return folder;
}

TEST(FindProject, SearchesFiveLevelsBreadthFirst)
{
    struct Case
    {
        QString projectAt; // relative to the searched folder
        bool found;
    };
    // Depth is counted with the searched folder as level one, so a/b/c/d is level five. Folders
    // whose name starts with a dot are passed over at any level, both as the project itself and on
    // the way to it.
    const Case cases[] = {
        {"", true},
        {"cliffline-demo-master", true},
        {"a/b/c/d", true},       // four levels below: the fifth level examined
        {"a/b/c/d/e", false},    // five levels below: the sixth level, never examined
        {".hidden/game", false},
        {"a/.git", false},
    };
    for (const Case &c : cases) {
        const QString root = scratchDir();
        const QString project = makeProjectAt(root, c.projectAt);
        const auto found = ProjectInspector::findProject(root);
        if (c.found)
            EXPECT_EQ(found, std::optional<QString>(project)) << qPrintable(c.projectAt);
        else
            EXPECT_FALSE(found.has_value()) << qPrintable(c.projectAt);
    }
}

TEST(FindProject, NearestFolderWins)
{
    const QString root = scratchDir();
    // Three levels down but first by name: a search that went deep before wide would return this
    // one instead of z/one.
    makeProjectAt(root, "deep/er/still");
    const QString shallow = makeProjectAt(root, "z/one");
    EXPECT_EQ(ProjectInspector::findProject(root), std::optional<QString>(shallow));

    // A project in the searched folder itself is nearer than any below it, so the answer changes
    // although the other two remain.
    makeProjectAt(root, "");
    EXPECT_EQ(ProjectInspector::findProject(root), std::optional<QString>(root));
}

TEST(FindProject, SeveralAtOneDepthTakeTheFirstByNameAndSaySoWithItsNameAsItIs)
{
    // A percent sign in a folder name is no placeholder of the sentence.
    const QString root = scratchDir();
    // If the sentence were filled in by one arg() call after another, a later call could take the
    // %3 inside this name for its own placeholder. The name sorts first of the three, so it is the
    // one that ends up in the sentence.
    const QString first = makeProjectAt(root, "a%3 b");
    makeProjectAt(root, "c");
    makeProjectAt(root, "d");
    QStringList lines;
    const LogSink log = [&lines](const QString &line) { lines.append(line); };
    EXPECT_EQ(ProjectInspector::findProject(root, log), std::optional<QString>(first));
    EXPECT_EQ(lines, QStringList{"Found 3 projects at the same depth; using " + first + " and leaving 2 other(s) alone."});
}

TEST(FindProject, AnyEntryNamedLikeTheProjectFileCounts)
{
    const QString root = scratchDir();
    // A folder takes the place of the file here: only the name is looked at, not what kind of
    // entry bears it or what it holds.
    QDir().mkpath(root + "/top/project.godot");
    EXPECT_EQ(ProjectInspector::findProject(root), std::optional<QString>(root + "/top"));
}

TEST(FindProject, DoesNotFollowLinksOrLoop)
{
    const QString root = scratchDir();
    QDir().mkpath(root + "/a");
    // Followed, this link would lead back to the root again and again. The second link leads to a
    // real project in another scratch folder, which could be found only by following it, so an
    // empty result covers both.
    ASSERT_TRUE(QFile::link(root, root + "/a/loop"));
    const QString outside = makeProjectAt(scratchDir(), "");
    ASSERT_TRUE(QFile::link(outside, root + "/linked"));
    EXPECT_FALSE(ProjectInspector::findProject(root).has_value());
}

TEST(FindProject, MissingAndUnreadableFoldersFindNothing)
{
    EXPECT_FALSE(ProjectInspector::findProject(scratchDir() + "/missing").has_value());
    const QString file = writeFile(scratchDir() + "/plain", "x");
    EXPECT_FALSE(ProjectInspector::findProject(file).has_value());

    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads folders whatever their permissions";
    const QString root = scratchDir();
    // Two levels down, against three for open/x/game. Were the locked folder readable it would
    // win, so getting the deeper project shows that the search passes over what it cannot read and
    // carries on.
    makeProjectAt(root, "locked/game");
    const QString other = makeProjectAt(root, "open/x/game");
    ASSERT_TRUE(QFile::setPermissions(root + "/locked", {}));
    EXPECT_EQ(ProjectInspector::findProject(root), std::optional<QString>(other));
    // The rights are given back because the folder could not be listed or emptied without them.
    QFile::setPermissions(root + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(ProjectInspector, ReadStartStopsAtTheBoundAndAtAWholeLine)
{
    struct Case
    {
        QByteArray text;
        qsizetype bound;
        QByteArray expected;
    };
    // The cut falls back to the last line end within the bound. With a bound of 7 the bytes read
    // are ab, LF, cd, LF and e, and the e is dropped; with 5 the unfinished cd goes as well. A
    // first line longer than the bound leaves nothing, as with abcdef and 3. Ending after a line
    // feed also means that no UTF-8 sequence is split.
    const Case cases[] = {
        {"ab\ncd\n", 6, "ab\ncd\n"},
        {"ab\ncd\n", 100, "ab\ncd\n"},
        {"ab\ncd\nef", 7, "ab\ncd\n"},   // a line cut short is dropped
        {"ab\ncd\nef", 6, "ab\ncd\n"},
        {"ab\ncd\nef", 5, "ab\n"},
        {"abcdef", 3, ""},
        {"h\xc3\xa9\n\xc3\xa9", 5, "h\xc3\xa9\n"}, // never half a UTF-8 sequence
        {"", 4, ""},
    };
    const QString folder = scratchDir();
    for (const Case &c : cases) {
        // The encoded path is kept in a variable because constData() points into it. It needs to
        // live until the call is over.
        const QByteArray path = QFile::encodeName(writeFile(folder + "/f", c.text));
        EXPECT_EQ(ProjectFiles::readStart(AT_FDCWD, path.constData(), c.bound), c.expected) << c.text.constData();
    }
    // A 30 MB file costs no more than its bound: the kernel's count of bytes read says so.
    const QByteArray path = QFile::encodeName(writeFile(folder + "/big", QByteArray(30 * 1000 * 1000, '\n')));
    // The rchar line counts the bytes this process has asked for through read calls, whether or
    // not they came from the disk. A result of -1 means the count is not to be had, which the
    // ASSERT_GE below turns into a clear failure.
    const auto bytesRead = [] {
        QFile io("/proc/self/io");
        if (!io.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : io.readAll().split('\n')) {
            if (line.startsWith("rchar:"))
                return line.mid(6).trimmed().toLongLong();
        }
        return qint64(-1);
    };
    const qint64 before = bytesRead();
    EXPECT_EQ(ProjectFiles::readStart(AT_FDCWD, path.constData(), 1000)->size(), 1000);
    const qint64 after = bytesRead();
    ASSERT_GE(before, 0) << "no /proc/self/io";
    // The difference also holds the reading of /proc/self/io itself, hence a limit well above the
    // 1000 bytes asked for. It is still far below the 30 million a full read would cost.
    EXPECT_LT(after - before, 100 * 1000);
}

TEST(ProjectInspector, ReadsRealWorldShapes)
{
    // CR LF everywhere, and the project one folder down, as a code host serves it.
    const QString top = scratchDir();
    ProjectShapes::Shape shape;
    shape.crlf = true;
    shape.nestedIn = "project";
    // The blank at the end is deliberate: the name must come back untrimmed, as both name and
    // configName are checked to do.
    shape.name = "Multitouch Cubes Demo ";
    shape.applicationLines = {"config/use_custom_user_dir=true", "config/custom_user_dir_name=\"cubes/saves\""};
    const QString project = ProjectShapes::write(top, shape);
    ASSERT_EQ(ProjectInspector::findProject(top), project);
    const auto info = ProjectInspector::inspect(project);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->configVersion, 4);
    EXPECT_EQ(info->name, "Multitouch Cubes Demo ");
    EXPECT_EQ(info->configName, "Multitouch Cubes Demo ");
    EXPECT_EQ(info->mainScene, "res://Main.tscn");
    EXPECT_TRUE(info->useCustomUserDir);
    EXPECT_EQ(info->customUserDirName, "cubes/saves");

    // Zipped below a top folder, as the code host serves it, and unpacked again.
    const QByteArray archive = ProjectShapes::zipped(top, "demo-master");
    EXPECT_TRUE(QFileInfo::exists(project + "/project.godot")); // the folder is back in its place
    const QString unpacked = scratchDir();
    writeFile(unpacked + "/a.zip", archive);
    QProcess unzip;
    unzip.setWorkingDirectory(unpacked);
    unzip.start("unzip", {"-q", "a.zip"});
    // The exit code means something only once the process has finished, so the wait stands first
    // in the condition. It also returns false if unzip is not installed and could not start.
    ASSERT_TRUE(unzip.waitForFinished(60000) && unzip.exitCode() == 0);
    EXPECT_EQ(ProjectInspector::findProject(unpacked + "/demo-master"), unpacked + "/demo-master/project");
    const auto again = ProjectInspector::inspect(unpacked + "/demo-master/project");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->name, info->name);

    // No name at all: the default shows, and nothing is known as the engine's name.
    shape = {};
    shape.name.reset();
    const auto unnamed = ProjectInspector::inspect(ProjectShapes::write(scratchDir(), shape));
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(unnamed->name, "Game");
    EXPECT_EQ(unnamed->configName, std::nullopt);
    EXPECT_FALSE(unnamed->useCustomUserDir);
}

TEST(ProjectInspector, CustomUserDirSwitch)
{
    struct Case
    {
        const char *line;
        bool expected;
    };
    // Bare values are true for true and for a number other than 0, while a bare word such as yes
    // is false. When the key stands twice the last one counts, so true then false gives false.
    // Blanks inside the key are dropped, as in the last case.
    for (const Case &c : {Case{"config/use_custom_user_dir=true", true}, Case{"config/use_custom_user_dir= true ", true},
                          Case{"config/use_custom_user_dir=1", true}, Case{"config/use_custom_user_dir=false", false},
                          Case{"config/use_custom_user_dir=0", false}, Case{"config/use_custom_user_dir=yes", false},
                          Case{"config/use_custom_user_dir=true\nconfig/use_custom_user_dir=false", false},
                          // A quoted value is a text to the engine, true unless empty.
                          Case{"config/use_custom_user_dir=\"false\"", true}, Case{"config/use_custom_user_dir=\"\"", false},
                          Case{"config / use_custom_user_dir = true", true}}) {
        const auto info = inspectText(QByteArray("config_version=4\n[application]\n") + c.line + "\n");
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->useCustomUserDir, c.expected) << c.line;
    }
}

TEST(ProjectInspector, FindProjectChoosesTheShallowestThenTheFirstByName)
{
    const QString top = scratchDir();
    // Created out of order, so the listing order is not the answer by chance.
    for (const char *name : {"zeta", "b", "delta", "B", "\xc3\xa9", "a-b", "kappa", "a"})
        writeFile(top + "/" + name + "/game/project.godot", "config_version=4\n");
    writeFile(top + "/zz-top/project.godot", "config_version=4\n"); // shallower wins over any name
    writeFile(top + "/.hidden/project.godot", "config_version=4\n");
    QStringList lines;
    const LogSink log = [&lines](const QString &line) { lines.append(line); };
    EXPECT_EQ(ProjectInspector::findProject(top, log), top + "/zz-top");
    EXPECT_TRUE(lines.isEmpty()); // the only one at its depth

    // The folder zz-top stays behind without its file and is no project any more, which leaves the
    // eight at the next depth to compete.
    QFile::remove(top + "/zz-top/project.godot");
    // Names are compared by character code, so the capital B (0x42) comes before a (0x61). Three
    // rounds show that the choice holds from call to call and that each call logs one line.
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(ProjectInspector::findProject(top, log), top + "/B/game");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.front(), "Found 8 projects at the same depth; using " + top + "/B/game and leaving 7 other(s) alone.");
    EXPECT_EQ(ProjectInspector::findProject(top), top + "/B/game"); // no log: still the same answer

    // Component by component: "a/game" comes before "a-b/game" although '-' < '/'.
    QDir(top + "/B").removeRecursively();
    EXPECT_EQ(ProjectInspector::findProject(top), top + "/a/game");
}

} // namespace
