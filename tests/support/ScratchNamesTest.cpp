/*
 * Round-trips the names ScratchNames makes through the functions that recognise them, then tries
 * near misses that must be turned down. The first test builds a staged, an aside and a
 * scratch-folder path and hands back only the last component, since the recognisers judge a bare
 * name. The second pairs hand-written names with the answer expected, all built on one fixed id.
 */
#include "support/ScratchNames.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

// The first eight characters double as the tag in the folder checks of the second test, so the two
// must change together.
constexpr auto uuid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";

TEST(ScratchNames, MadeNamesAreRecognisedAsWhatTheyAre)
{
    const QString staged = QFileInfo(ScratchNames::staged(QStringLiteral("/data/Game"))).fileName();
    const QString aside = QFileInfo(ScratchNames::aside(QStringLiteral("/data/Engine/3.5.3-stable"))).fileName();
    // An ASSERT, because the lines after it dereference the optional.
    ASSERT_TRUE(ScratchNames::copyOf(staged));
    EXPECT_EQ(ScratchNames::copyOf(staged)->target, QStringLiteral("Game"));
    EXPECT_FALSE(ScratchNames::copyOf(staged)->aside);
    ASSERT_TRUE(ScratchNames::copyOf(aside));
    EXPECT_EQ(ScratchNames::copyOf(aside)->target, QStringLiteral("3.5.3-stable"));
    EXPECT_TRUE(ScratchNames::copyOf(aside)->aside);

    const QString scratch = ScratchNames::scratchFolder(QStringLiteral("/tmp"), QStringLiteral("89ABCDEF"));
    EXPECT_TRUE(scratch.startsWith(QStringLiteral("/tmp/LanternvalePlatformer-89ABCDEF-"))) << scratch.toStdString();
    EXPECT_TRUE(ScratchNames::isScratchFolder(QFileInfo(scratch).fileName(), QStringLiteral("89ABCDEF")));
    // The same folder under another tag is not recognised: the tag belongs to the match, not just
    // the prefix.
    EXPECT_FALSE(ScratchNames::isScratchFolder(QFileInfo(scratch).fileName(), QStringLiteral("01234567")));
}

TEST(ScratchNames, OnlyTheWholePatternIsOurs)
{
    struct Row
    {
        QString name;
        std::optional<QString> target; // nothing: not a staged or aside copy
        bool aside;
    };
    const QString id = QString::fromLatin1(uuid);
    // The 3.5.3-stable_mono row shows that dots, hyphens and underscores in the target do not end
    // it early.
    const Row rows[] = {
        {QStringLiteral("Game.new-") + id, QStringLiteral("Game"), false},
        {QStringLiteral("Game.old-") + id, QStringLiteral("Game"), true},
        {QStringLiteral("3.5.3-stable_mono.old-") + id, QStringLiteral("3.5.3-stable_mono"), true},
        {QStringLiteral(".new-") + id, std::nullopt, false},             // no target
        {QStringLiteral("Game.new-") + id.toLower(), std::nullopt, false}, // we write upper case
        {QStringLiteral("Game.new-") + id.chopped(1), std::nullopt, false},
        {QStringLiteral("Game.new-") + id + QStringLiteral("0"), std::nullopt, false},
        {QStringLiteral("Game.bak-") + id, std::nullopt, false},
        {QStringLiteral("Game.new-notauuid"), std::nullopt, false},
        {QStringLiteral("Game"), std::nullopt, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const std::optional<ScratchNames::Copy> copy = ScratchNames::copyOf(row.name);
        // A mismatch here ends the whole test, so the rows after it are not tried; the trace names
        // the row.
        ASSERT_EQ(copy.has_value(), row.target.has_value());
        if (copy) {
            EXPECT_EQ(copy->target, *row.target);
            EXPECT_EQ(copy->aside, row.aside);
        }
    }

    const QString tag = QStringLiteral("0A1B2C3D");
    EXPECT_TRUE(ScratchNames::isScratchFolder(QStringLiteral("LanternvalePlatformer-") + id, tag));
    // One digit away from the real tag: ...2C3E against ...2C3D.
    EXPECT_FALSE(ScratchNames::isScratchFolder(QStringLiteral("LanternvalePlatformer-") + id, QStringLiteral("0A1B2C3E")));
    EXPECT_FALSE(ScratchNames::isScratchFolder(QStringLiteral("LanternvalePlatformer-keep"), tag));
    EXPECT_FALSE(ScratchNames::isScratchFolder(QStringLiteral("LanternvalePlatformer-") + id + QStringLiteral(".zip"), tag));
    EXPECT_FALSE(ScratchNames::isScratchFolder(QStringLiteral("Other-") + id, tag));
}

} // namespace
