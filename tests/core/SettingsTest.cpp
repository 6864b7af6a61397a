// The typed settings: their tolerant reading of stored values, their writes and their change signal.

#include "core/Settings.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <functional>

#include <unistd.h>

// Exercises the typed settings through two doors onto one configuration file: a Settings object,
// and a plain QSettings that plants values beforehand and inspects them afterwards. Its sync()
// calls are the handover between the two, so each check of stored text follows one. One test calls
// the parsers directly and needs no file. The last test moves the configuration folder onto a disk
// image and has to move it back, because that path holds for the whole process.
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
    // The exact list also fails if a setter writes a further key. It is what shows that resolution
    // was written at all, since a missing key would give the same empty text below.
    EXPECT_EQ(store.allKeys(), (QStringList{QStringLiteral("fullscreen"), QStringLiteral("resolution")}));
    EXPECT_EQ(store.value(QStringLiteral("fullscreen")).toString(), QStringLiteral("false"));
    EXPECT_EQ(store.value(QStringLiteral("resolution")).toString(), QString());

    settings.setFullscreen(true);
    settings.setResolution(ResolutionChoice::R720);
    store.sync();
    EXPECT_EQ(store.value(QStringLiteral("fullscreen")).toString(), QStringLiteral("true"));
    EXPECT_EQ(store.value(QStringLiteral("resolution")).toString(), QStringLiteral("1280x720"));
    // A second object has to get both values from the store, not from what the first one was told.
    const Settings reread;
    EXPECT_TRUE(reread.fullscreen());
    EXPECT_EQ(reread.resolution(), ResolutionChoice::R720);
    store.clear();
}

TEST(SettingsTable, StoredValuesAreReadByTheirTypeAndAnythingElseIsTheDefault)
{
    // Calling parse() directly allows integers and doubles as input, which a settings file would
    // hand back as text.
    const Setting<bool> fullscreen{Settings::fullscreenKey, false};
    const Setting<ResolutionChoice> resolution{Settings::resolutionKey, ResolutionChoice::GameDefault};
    // Wrapping the results in QVariant lets both settings share one table.
    const auto asFullscreen = [&](const QVariant &stored) { return QVariant(fullscreen.parse(stored)); };
    // A resolution compares as its text.
    const auto asResolution = [&](const QVariant &stored) { return QVariant(Resolution::text(resolution.parse(stored))); };
    // Numbers are true unless zero, so 2 reads as true and 0.0 as false. Text is trimmed and its
    // case ignored, so " Yes " is true, while "on" is not a known word. QVariant would turn the
    // one-entry list into "true", yet it must read as the default.
    const struct
    {
        std::function<QVariant(const QVariant &)> read;
        QVariant stored;
        QVariant expected;
    } rows[] = {
        {asFullscreen, QVariant(), false},
        {asFullscreen, true, true},
        {asFullscreen, 2, true},
        {asFullscreen, 0.0, false},
        {asFullscreen, QStringLiteral(" Yes "), true},
        {asFullscreen, QStringLiteral("1"), true},
        {asFullscreen, QStringLiteral("on"), false},
        {asFullscreen, QStringList{QStringLiteral("true")}, false},
        {asResolution, QStringLiteral("1280x720"), QStringLiteral("1280x720")},
        {asResolution, 1280, QString()},
        {asResolution, QVariant(), QString()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored.toString().toStdString());
        EXPECT_EQ(row.read(row.stored), row.expected);
    }
}

// Each row runs on from the one before it, over an empty file.
TEST(SettingsTable, EveryAssignmentIsStoredButOnlyAChangeIsSignalledOnce)
{
    QSettings store(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer"));
    store.clear();
    store.sync();
    Settings settings;
    QSignalSpy changed(&settings, &Settings::changed);
    const struct
    {
        const char *name;
        std::function<void()> assign;
        QString key;
        QString stored;
        bool signalled;
    } rows[] = {
        {"fullscreen as it is", [&] { settings.setFullscreen(false); }, QStringLiteral("fullscreen"), QStringLiteral("false"), false},
        {"fullscreen on", [&] { settings.setFullscreen(true); }, QStringLiteral("fullscreen"), QStringLiteral("true"), true},
        {"fullscreen on again", [&] { settings.setFullscreen(true); }, QStringLiteral("fullscreen"), QStringLiteral("true"), false},
        {"resolution as it is", [&] { settings.setResolution(ResolutionChoice::GameDefault); }, QStringLiteral("resolution"), QString(), false},
        {"resolution 720", [&] { settings.setResolution(ResolutionChoice::R720); }, QStringLiteral("resolution"), QStringLiteral("1280x720"), true},
        {"resolution 720 again", [&] { settings.setResolution(ResolutionChoice::R720); }, QStringLiteral("resolution"), QStringLiteral("1280x720"), false},
        {"resolution back", [&] { settings.setResolution(ResolutionChoice::GameDefault); }, QStringLiteral("resolution"), QString(), true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so the count below belongs to that row's assignment alone.
        changed.clear();
        // With the key gone, finding it again proves that this assignment wrote it. It also shows
        // what a change is measured against: for "fullscreen on again" the file no longer says
        // true, yet no signal comes, because the object already holds true.
        store.remove(row.key);
        store.sync();
        row.assign();
        store.sync();
        EXPECT_TRUE(store.contains(row.key));
        EXPECT_EQ(store.value(row.key).toString(), row.stored);
        // Fatal on a mismatch, because first() below needs an entry in the list.
        ASSERT_EQ(changed.size(), row.signalled ? 1 : 0);
        if (row.signalled) {
            EXPECT_EQ(changed.first().first().toString(), row.key);
        }
    }
    EXPECT_TRUE(settings.fullscreen());
    EXPECT_EQ(settings.resolution(), ResolutionChoice::GameDefault);
    store.clear();
}

TEST(SettingsTable, AnUnknownResolutionTextReadsAsTheGameDefault)
{
    QSettings store(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer"));
    // The spaces make this an unknown text; only the exact form "1280x720" is recognised.
    store.setValue(QStringLiteral("resolution"), QStringLiteral("1280 x 720"));
    store.sync();
    EXPECT_EQ(Settings().resolution(), ResolutionChoice::GameDefault);
    // A known text under the same key shows that the default above came from the text, not from a
    // key that is never read.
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
    // Skipping has to come before setPath(), while there is still nothing to restore.
    if (!disk.mount(config))
        GTEST_SKIP() << disk.whyNot().toStdString();
    // QSettings keeps the config folder it first read; point it at the image.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    // QSettings builds this path from the organisation as folder and the application as file name.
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
             // Built inside the lambda, so it is created after setPath() and opens its file on the
             // image.
             QSettings store(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer"));
             store.setValue(QStringLiteral("windowGeometry"), QByteArray("geometry"));
             Settings::syncDurably(store);
         },
         "windowGeometry=@ByteArray(geometry)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The removal is flushed before the write, so a file from the previous case cannot
        // reappear after the cut. A flush after the write would save the new file by itself and
        // make the case pass for the wrong reason.
        QFile::remove(file);
        ::sync();
        c.write();
        ASSERT_TRUE(disk.cutPower(true)) << disk.whyNot().toStdString();
        ASSERT_TRUE(disk.remount()) << disk.whyNot().toStdString();
        // A file that does not open and one that lacks the text are separate losses, so they are
        // reported separately.
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "the file's name was lost";
        EXPECT_TRUE(written.readAll().contains(c.expected)) << "its contents were lost";
    }
    disk.unmount();
    // Later tests in this process would otherwise keep using the unmounted folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("XDG_CONFIG_HOME"));
}
