// The settings' key table and its tolerant reading of stored values.

#include "core/Settings.h"

#include <gtest/gtest.h>

#include <QSettings>

TEST(SettingsTable, HoldsEachKeyWithItsTypeAndDefault)
{
    const auto &table = Settings::table();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].key, Settings::Key::Fullscreen);
    EXPECT_EQ(table[0].name, QStringLiteral("fullscreen"));
    EXPECT_EQ(table[0].type, Settings::Type::Bool);
    EXPECT_EQ(table[0].value, QVariant(false));
    EXPECT_EQ(table[1].key, Settings::Key::Resolution);
    EXPECT_EQ(table[1].name, QStringLiteral("resolution"));
    EXPECT_EQ(table[1].type, Settings::Type::Text);
    EXPECT_EQ(table[1].value, QVariant(QString()));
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
