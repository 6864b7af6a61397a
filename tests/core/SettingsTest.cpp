// The settings' key table and its tolerant reading of stored values.

#include "core/Settings.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <functional>

#include <unistd.h>

TEST(SettingsTable, AnEmptyFileReadsAsTheDefaultsAndEachAssignmentWritesItsKey)
{
    QSettings store(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer"));
    store.clear();
    store.sync();
    Settings settings;
    EXPECT_FALSE(settings.fullscreen());
    EXPECT_EQ(settings.resolution(), ResolutionChoice::GameDefault);

    // Written also when unchanged, so the file then names every key.
    settings.setFullscreen(false);
    settings.setResolution(ResolutionChoice::GameDefault);
    store.sync();
    EXPECT_EQ(store.allKeys(), (QStringList{QStringLiteral("fullscreen"), QStringLiteral("resolution")}));
    EXPECT_EQ(store.value(QStringLiteral("fullscreen")).toString(), QStringLiteral("false"));
    EXPECT_EQ(store.value(QStringLiteral("resolution")).toString(), QString());

    settings.setFullscreen(true);
    settings.setResolution(ResolutionChoice::R720);
    store.sync();
    EXPECT_EQ(store.value(QStringLiteral("fullscreen")).toString(), QStringLiteral("true"));
    EXPECT_EQ(store.value(QStringLiteral("resolution")).toString(), QStringLiteral("1280x720"));
    const Settings reread;
    EXPECT_TRUE(reread.fullscreen());
    EXPECT_EQ(reread.resolution(), ResolutionChoice::R720);
    store.clear();
}

TEST(SettingsTable, StoredValuesAreReadByTheirTypeAndAnythingElseIsTheDefault)
{
    const auto &fullscreen = Settings::table()[0];
    const auto &resolution = Settings::table()[1];
    const struct
    {
        const Settings::Entry &entry;
        QVariant stored;
        QVariant expected;
    } rows[] = {
        {fullscreen, QVariant(), false},
        {fullscreen, true, true},
        {fullscreen, 2, true},
        {fullscreen, 0.0, false},
        {fullscreen, QStringLiteral(" Yes "), true},
        {fullscreen, QStringLiteral("1"), true},
        {fullscreen, QStringLiteral("on"), false},
        {fullscreen, QStringList{QStringLiteral("true")}, false},
        {resolution, QStringLiteral("1280x720"), QStringLiteral("1280x720")},
        {resolution, 1280, QString()},
        {resolution, QVariant(), QString()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored.toString().toStdString());
        EXPECT_EQ(Settings::parse(row.entry, row.stored), row.expected);
    }
}

TEST(SettingsTable, AnUnknownResolutionTextReadsAsTheGameDefault)
{
    QSettings store(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer"));
    store.setValue(QStringLiteral("resolution"), QStringLiteral("1280 x 720"));
    store.sync();
    EXPECT_EQ(Settings().resolution(), ResolutionChoice::GameDefault);
    store.setValue(QStringLiteral("resolution"), QStringLiteral("2560x1440"));
    store.sync();
    EXPECT_EQ(Settings().resolution(), ResolutionChoice::R1440);
    store.clear();
}

// A settings file written just before the power goes is on the disk after it: a
// choice in the Settings sheet, and the window's geometry as it is saved at quit.
// The power goes at once, before the file system's own commit of the rename.
TEST(SettingsTable, WhatWasWrittenSurvivesAPowerCutRightAfter)
{
    TestSupport::Ext4Image disk;
    const QString config = TestSupport::scratchDir();
    if (!disk.mount(config))
        GTEST_SKIP() << disk.whyNot().toStdString();
    // QSettings keeps the config folder it first read; point it at the image.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    const QString file = config + QStringLiteral("/Lanternvale/Lanternvale Platformer.conf");
    const struct
    {
        const char *name;
        std::function<void()> write;
        QByteArray expected;
    } cases[] = {
        {"a setting", [] { Settings().setFullscreen(true); }, "fullscreen=true"},
        {"the window geometry",
         [] {
             QSettings store(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer"));
             store.setValue(QStringLiteral("windowGeometry"), QByteArray("geometry"));
             Settings::syncDurably(store);
         },
         "windowGeometry=@ByteArray(geometry)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file);
        ::sync();
        c.write();
        ASSERT_TRUE(disk.cutPower(true)) << disk.whyNot().toStdString();
        ASSERT_TRUE(disk.remount()) << disk.whyNot().toStdString();
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "the file's name was lost";
        EXPECT_TRUE(written.readAll().contains(c.expected)) << "its contents were lost";
    }
    disk.unmount();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("XDG_CONFIG_HOME"));
}
