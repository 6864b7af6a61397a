// The installed copy's import data given to a fresh copy: what is unchanged
// comes along, what changed or went stays behind and counts as not imported.

#include "project/ImportCarry.h"
#include "project/ImportChecker.h"
#include "support/Paths.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// An asset with its sidecar and its imported data and checksum, as the engine writes them.
void writeImportedAsset(const QString &project, const QString &asset, const QByteArray &bytes)
{
    const QString name = asset.section(QLatin1Char('/'), -1);
    const QString stem = QStringLiteral(".import/") + name + QStringLiteral("-0123abcd");
    TestSupport::writeFile(project + QLatin1Char('/') + asset, bytes);
    TestSupport::writeFile(project + QLatin1Char('/') + asset + QStringLiteral(".import"),
                           "[remap]\n\nimporter=\"texture\"\npath.s3tc=\"res://" + stem.toUtf8()
                               + ".s3tc.stex\"\npath.etc2=\"res://" + stem.toUtf8() + ".etc2.stex\"\n");
    TestSupport::writeFile(project + QLatin1Char('/') + stem + QStringLiteral(".s3tc.stex"), "GDST " + bytes);
    TestSupport::writeFile(project + QLatin1Char('/') + stem + QStringLiteral(".md5"), "source_md5=\"x\"\n");
}

bool exists(const QString &path)
{
    return Paths::exists(path);
}

TEST(ImportCarry, BringsTheDataOfWhatIsUnchangedAndLeavesTheRest)
{
    const QString folder = TestSupport::scratchDir();
    const QString old = folder + QStringLiteral("/old");
    const QString fresh = folder + QStringLiteral("/fresh");
    for (const char *name : {"same", "changed", "gone", "settings"})
        writeImportedAsset(old, QStringLiteral("art/%1.png").arg(QLatin1String(name)), name);
    TestSupport::writeFile(old + QStringLiteral("/.import/editor-cache"), "cache");
    // The fresh copy: one image as it was (without its sidecar, as when the
    // repository leaves sidecars out), one changed, one gone, one with other
    // import settings in its sidecar, and one new.
    TestSupport::writeFile(fresh + QStringLiteral("/art/same.png"), "same");
    TestSupport::writeFile(fresh + QStringLiteral("/art/changed.png"), "changed, now bigger");
    TestSupport::writeFile(fresh + QStringLiteral("/art/settings.png"), "settings");
    TestSupport::writeFile(fresh + QStringLiteral("/art/settings.png.import"), "[remap]\npath=\"res://.import/settings.png-0123abcd.s3tc.stex\"\n[params]\nflags/filter=false\n");
    TestSupport::writeFile(fresh + QStringLiteral("/art/new.png"), "new");

    const ImportCarry::Carried carried = ImportCarry::carry(old, fresh);
    EXPECT_EQ(carried.kept, 1);
    EXPECT_EQ(carried.dropped, 3);

    const QString data = fresh + QStringLiteral("/.import/");
    EXPECT_TRUE(exists(data + QStringLiteral("same.png-0123abcd.s3tc.stex")));
    EXPECT_TRUE(exists(data + QStringLiteral("same.png-0123abcd.md5")));
    EXPECT_TRUE(exists(fresh + QStringLiteral("/art/same.png.import"))) << "the unchanged image lost its sidecar";
    EXPECT_TRUE(exists(data + QStringLiteral("editor-cache")));
    for (const char *name : {"changed", "gone", "settings"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(exists(data + QLatin1String(name) + QStringLiteral(".png-0123abcd.s3tc.stex")));
        EXPECT_FALSE(exists(data + QLatin1String(name) + QStringLiteral(".png-0123abcd.md5")));
    }
    EXPECT_FALSE(exists(fresh + QStringLiteral("/art/changed.png.import")));
    // What the engine still has to do is what the count waits for: changed, settings and new.
    EXPECT_EQ(ImportChecker::missingCount(fresh), 3);
    // The installed copy stays as it was.
    EXPECT_EQ(ImportChecker::missingCount(old), 0);
    EXPECT_TRUE(exists(old + QStringLiteral("/.import/changed.png-0123abcd.s3tc.stex")));
    Paths::removeQuietly(folder);
}

TEST(ImportCarry, DoesNothingWithoutOldDataOrWhenTheFreshCopyHasItsOwn)
{
    const QString folder = TestSupport::scratchDir();
    const QString old = folder + QStringLiteral("/old");
    const QString fresh = folder + QStringLiteral("/fresh");
    TestSupport::writeFile(old + QStringLiteral("/a.png"), "a");
    TestSupport::writeFile(fresh + QStringLiteral("/a.png"), "a");
    EXPECT_EQ(ImportCarry::carry(old, fresh).kept, 0);
    EXPECT_FALSE(exists(fresh + QStringLiteral("/.import")));

    writeImportedAsset(old, QStringLiteral("a.png"), "a");
    TestSupport::writeFile(fresh + QStringLiteral("/.import/its-own"), "x");
    EXPECT_EQ(ImportCarry::carry(old, fresh).kept, 0);
    EXPECT_EQ(QDir(fresh + QStringLiteral("/.import")).entryList(QDir::Files), QStringList{QStringLiteral("its-own")});
    Paths::removeQuietly(folder);
}

} // namespace
