#include "project/SavesFolder.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>

#include <optional>

namespace {

// Sets just the three fields the tests vary. A configName of nullopt means there is no name at
// all, a separate input from an empty one.
ProjectInfo named(std::optional<QString> name, bool custom = false, QString customName = {})
{
    ProjectInfo info;
    info.configName = std::move(name);
    info.useCustomUserDir = custom;
    info.customUserDirName = std::move(customName);
    return info;
}

TEST(SavesFolder, FollowsTheEnginesRulesAndNeverLeavesTheDataHome)
{
    struct Case
    {
        ProjectInfo info;
        // nullopt means that path() must refuse the name instead of giving a folder.
        std::optional<QString> expected; // "@" stands for the data home, "%" for the project folder
    };
    // In the default location separators turn into '-', so "../../etc" becomes the single folder
    // name "..-..-etc". In a custom name '/' and '\' still separate folders and a ".." becomes
    // '-', so "...." gives "--". An empty or blank custom name falls back to the project's name.
    const Case cases[] = {
        {named("Tether!"), "@/godot/app_userdata/Tether!"},
        {named("Multitouch Cubes Demo "), "@/godot/app_userdata/Multitouch Cubes Demo"},
        {named(" \t\r\nPadded\x01 "), "@/godot/app_userdata/Padded"},
        {named(QString::fromUtf8("\u00A0Wide\u00A0")), QString::fromUtf8("@/godot/app_userdata/\u00A0Wide\u00A0")},
        {named("a:b*c?d\"e<f>g|h/i\\j"), "@/godot/app_userdata/a-b-c-d-e-f-g-h-i-j"},
        {named("../../etc"), "@/godot/app_userdata/..-..-etc"},
        {named("a..b"), "@/godot/app_userdata/a..b"},
        {named(".."), std::nullopt},
        {named("."), std::nullopt},
        {named(" .. "), std::nullopt},
        {named(QStringLiteral("a") + QChar(0) + "b"), std::nullopt},
        // No usable name: user:// is the project folder, custom folder or not.
        {named(std::nullopt), "%"},
        {named(""), "%"},
        {named(" \t "), "%"},
        {named(std::nullopt, true, "Custom"), "%"},
        // A custom folder lives straight in the data home; ".." never climbs.
        {named("Game", true, "My Saves"), "@/My Saves"},
        {named("Game", true, " studio/game "), "@/studio/game"},
        {named("Game", true, "studio\\game"), "@/studio/game"},
        {named("Game", true, ""), "@/Game"},
        {named(" Game ", true, "  "), "@/Game"},
        {named("Game", true, "../../etc"), "@/-/-/etc"},
        {named("Game", true, "a/../../b"), "@/a/-/-/b"},
        {named("Game", true, "...."), "@/--"},
        {named("Game", true, "/abs/dir"), "@/abs/dir"},
        {named("Game", true, "x:y"), "@/x-y"},
        {named("Game", true, "."), std::nullopt},
        {named("Game", true, "/"), std::nullopt},
        {named("Game", false, "Ignored"), "@/godot/app_userdata/Game"},
    };
    // path() is not told the data home, so the expected paths take it from the same variable. A
    // relative value would be ignored there and the "@" cases would not match.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_TRUE(dataHome.startsWith(u'/'));
    const QString project = TestSupport::scratchDir() + "/Game/demo-master";
    for (const Case &c : cases) {
        const auto folder = SavesFolder::path(c.info, project);
        std::optional<QString> expected = c.expected;
        // sliced(1) drops just the '@': "@/Game" becomes the data home plus "/Game". A nullopt
        // skips both branches and stays a refusal.
        if (expected && expected->startsWith(u'@'))
            expected = dataHome + expected->sliced(1);
        else if (expected)
            expected = project;
        const QString label = c.info.configName.value_or("(none)") + " / " + c.info.customUserDirName;
        EXPECT_EQ(folder, expected) << qPrintable(label);
        // An empty optional is unequal to the project path, so a refused name must count as not
        // inside the game.
        EXPECT_EQ(SavesFolder::isInsideGame(c.info), expected == project) << qPrintable(label);
        if (folder && *folder != project) {
            // Cleaning resolves "..", so a path that climbed out would lose the prefix. The added
            // '/' keeps a sibling whose name merely begins like the data home from passing.
            EXPECT_TRUE(QDir::cleanPath(*folder).startsWith(dataHome + u'/')) << qPrintable(*folder);
            EXPECT_FALSE(QDir::cleanPath(*folder).sliced(dataHome.size()).contains(u"/../")) << qPrintable(*folder);
        }
    }
}

TEST(SavesFolder, DataHomeIsAnAbsoluteXdgDataHomeOrTheHomesLocalShare)
{
    // The environment belongs to the whole process, and the last case below leaves the variable
    // unset; the test above needs it to be absolute.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const QString home = qEnvironmentVariable("HOME");
    struct Case
    {
        // nullopt removes the variable, while "" leaves it set but empty. Both must fall back as a
        // relative path does.
        std::optional<QByteArray> xdg;
        QString expected;
    };
    for (const Case &c : {Case{"/somewhere/data", "/somewhere/data"}, Case{"relative/data", home + "/.local/share"},
                          Case{"", home + "/.local/share"}, Case{std::nullopt, home + "/.local/share"}}) {
        if (c.xdg)
            qputenv("XDG_DATA_HOME", *c.xdg);
        else
            qunsetenv("XDG_DATA_HOME");
        EXPECT_EQ(SavesFolder::dataHome(), c.expected) << (c.xdg ? c.xdg->constData() : "(unset)");
        // path() has to follow the same choice: the first case gives
        // "/somewhere/data/godot/app_userdata/G".
        EXPECT_EQ(SavesFolder::path(named("G"), "/p"), c.expected + "/godot/app_userdata/G");
    }
    qputenv("XDG_DATA_HOME", saved);
}

} // namespace
