/*
 * Builds small project folders on disk and checks what ImportChecker makes of them: how many
 * assets lack imported data, and how many have an imported file of no bytes. Longer stories go
 * through runSteps, which applies a list of edits to one folder and compares the counts after each
 * step. The edits pile up, so a step's numbers include what earlier steps left behind and the
 * steps cannot be reordered alone. The parsing of sidecar text is tested directly, without files.
 * Checks that rest on file permissions are skipped for root.
 */
#include "project/ImportChecker.h"

#include "support/PlatformError.h"
#include "testlib/ProjectShapes.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// An asset with a sidecar naming one imported file, as the engine writes them.
void importedAsset(const QString &project, const QString &relative)
{
    // The imported file is named after the whole relative path, so "art/player.png" gives
    // ".import/art_player.png.stex". Later steps delete or empty files by that name, so a change
    // here must be made there too. The copy is needed because replace() works in place.
    const QString data = ".import/" + QString(relative).replace('/', '_') + ".stex";
    writeFile(project + "/" + relative, "asset");
    writeFile(project + "/" + relative + ".import", "[remap]\n\nimporter=\"texture\"\npath=\"res://" + data.toUtf8() + "\"\n");
    writeFile(project + "/" + data, "imported");
}

// One change to the project folder, its paths relative to the project.
struct Edit
{
    enum Kind { Write, Imported, Remove, Link };
    // This constructor leaves kind at Write, so a bare pair such as {"README", ""} in a step list
    // means "write an empty file". The other kinds go through the constructor below, where bytes
    // stays empty.
    Edit(const char *path, const QByteArray &bytes) : path(path), bytes(bytes) {}
    Edit(Kind kind, const char *path, const char *target = "") : kind(kind), path(path), target(target) {}
    Kind kind = Write;
    QString path;
    QByteArray bytes;
    QString target;
};
Edit imported(const char *asset) { return {Edit::Imported, asset}; }
Edit removed(const char *path) { return {Edit::Remove, path}; }
// The target is relative to the project as well and need not exist. The folder that will hold the
// link must exist, though, because making a link creates no folders.
Edit linked(const char *path, const char *target) { return {Edit::Link, path, target}; }

// The changes made one after the other on one folder, with the counts each leaves (unset: not checked).
struct Step
{
    const char *what;
    std::vector<Edit> edits;
    std::optional<int> missing;
    std::optional<int> empty;
};

// The ASSERTs return from this function only: after a failed edit the remaining steps are dropped,
// but the calling test goes on with its next statement. That is why each message carries
// step.what.
void runSteps(const QString &project, const std::vector<Step> &steps)
{
    for (const Step &step : steps) {
        for (const Edit &edit : step.edits) {
            const QString path = project + "/" + edit.path;
            switch (edit.kind) {
            case Edit::Write: writeFile(path, edit.bytes); break;
            case Edit::Imported: importedAsset(project, edit.path); break;
            case Edit::Remove: ASSERT_TRUE(QFile::remove(path)) << step.what; break;
            case Edit::Link: ASSERT_TRUE(QFile::link(project + "/" + edit.target, path)) << step.what; break;
            }
        }
        if (step.missing) {
            EXPECT_EQ(ImportChecker::missingCount(project), *step.missing) << step.what;
        }
        if (step.empty) {
            EXPECT_EQ(ImportChecker::emptyCount(project), *step.empty) << step.what;
        }
    }
}

TEST(ImportChecker, SidecarTargets)
{
    struct Case
    {
        QString text;
        QStringList expected; // relative to the project
    };
    const Case cases[] = {
        {"path=\"res://.import/a.stex\"\n", {".import/a.stex"}},
        {"  \tpath  =  \"res://b.stex\"  \n", {"b.stex"}},
        {"path.s3tc=\"res://s.stex\"\npath.etc2=\"res://e.stex\"\n", {"s.stex", "e.stex"}},
        {"path=res://bare.stex\n", {"bare.stex"}},
        {"path=\"res://a=b.stex\"\n", {"a=b.stex"}},
        {"path=\"/absolute/x.stex\"\npath=\"user://y\"\n", {}},
        {"[deps]\nsource_file=\"res://icon.png\"\ndest_files=[ \"res://x.stex\" ]\n", {}},
        {"pathless\n", {}},
        {"; path=\"res://comment\"\n", {}},
        {"path=\"res://cr.stex\"\r\n", {"cr.stex"}},               // CR LF is a line end
        {"path=\"res://cr.stex\"\r\r\n", {"cr.stex\"\r"}},        // only one CR belongs to it
        {"path=\"res://lone\r.stex\"\n", {"lone\r.stex"}},          // a lone CR stays in its line
        {"path=\"res://end.stex\"\r", {"end.stex\"\r"}},            // ...also at the very end
    };
    for (const Case &c : cases) {
        QStringList expected;
        for (const QString &relative : c.expected)
            expected.append("/p/" + relative);
        EXPECT_EQ(ImportChecker::sidecarTargets(c.text, "/p"), expected) << qPrintable(c.text);
        // A trailing slash on the project folder must not double up in the joined paths.
        EXPECT_EQ(ImportChecker::sidecarTargets(c.text, "/p/"), expected) << qPrintable(c.text);
    }
}

TEST(ImportChecker, Importable)
{
    // The size is pinned so that adding or dropping an extension also has to be done here. Entries
    // are lower case and without a dot, while the step tests below show that enemy.PNG counts as
    // an asset too.
    EXPECT_EQ(ImportChecker::importable().size(), 16);
    EXPECT_TRUE(ImportChecker::importable().contains("png"));
    EXPECT_TRUE(ImportChecker::importable().contains("exr"));
    EXPECT_FALSE(ImportChecker::importable().contains("gd"));
}

TEST(ImportChecker, CountsAssetsWithoutUsableImportedData)
{
    const QString project = scratchDir();
    // The missing count traced: enemy.PNG without a sidecar makes 1, and player.png losing its
    // imported file makes 2. One existing variant is enough for enemy.PNG, which brings it back to
    // 1, and pointing player.png at the folder art brings it to 0. The last two steps add assets
    // that must not raise it again.
    runSteps(project, {
        {"no assets", {{"project.godot", "config_version=4\n"}, {"Player.gd", "extends Node\n"}, {"Main.tscn", "[gd_scene]\n"},
                       {"README", ""}}, 0, {}},
        {"imported assets", {imported("art/player.png"), imported("sound/jump.WAV")}, 0, {}},
        {"no sidecar", {{"art/enemy.PNG", "asset"}}, 1, {}},
        {"imported data gone", {removed(".import/art_player.png.stex")}, 2, {}},
        {"only the second of two compressed variants exists",
         {{"art/enemy.PNG.import", "path.s3tc=\"res://.import/gone.s3tc.stex\"\npath.etc2=\"res://.import/enemy.etc2.stex\"\n"},
          {".import/enemy.etc2.stex", ""}}, 1, {}},
        {"blanks around key and value, the value quoted; a folder as target counts too",
         {{"art/player.png.import", "[remap]\n \t path = \"res://art\" \n"}}, 0, {}},
        {"a link as the target counts, even one that leads nowhere: the engine wrote it",
         {{"linked.png", ""}, {"linked.png.import", "path=\"res://.import/linked.stex\"\n"}, linked(".import/linked.stex", ".import/nowhere")},
         0, {}},
        {"told not to import: no path line at all, or only paths outside the project",
         {{"model.glb", ""}, {"model.glb.import", "[remap]\nimporter=\"keep\"\n"}, {"x.ogg", ""}, {"x.ogg.import", "path=\"/tmp\"\n"}},
         0, {}},
    });
}

// What a full disk leaves: the sidecars written, the imported files empty.
TEST(ImportChecker, CountsAssetsWhoseImportedFileIsEmpty)
{
    const QString project = scratchDir();
    // The empty count traced: the emptied enemy file makes 1, one empty variant of player.png
    // makes 2, and the empty hook.wav sidecar makes 3 until it is written. The ignored addons
    // folder adds nothing. Filling the enemy and player files ends at 0, although linked.png now
    // points at a link to the empty icon.stex: the link itself is looked at, not what it leads to.
    // sky.png stays the one missing asset throughout.
    runSteps(project, {
        {"all imported", {{"project.godot", "config_version=4\n"}, imported("art/player.png"), imported("art/enemy.png"),
                          {"art/sky.png", "asset"}}, {}, 0}, // no sidecar: missing, not empty
        {"one imported file empty", {{".import/art_enemy.png.stex", ""}}, 1, 1},
        {"one empty variant of two is enough; an empty asset is not an empty import",
         {{"art/player.png.import", "path.s3tc=\"res://.import/p.s3tc.stex\"\npath.etc2=\"res://.import/p.etc2.stex\"\n"},
          {".import/p.s3tc.stex", "data"}, {".import/p.etc2.stex", ""}, {"blank.png", ""},
          {"blank.png.import", "path=\"res://.import/blank.stex\"\n"}, {".import/blank.stex", "data"}}, {}, 2},
        // The engine rewrites every sidecar: one of no bytes is a write the full disk
        // swallowed, though it reads as an asset kept as it is (not missing).
        {"an empty sidecar", {{"hook.wav", "asset"}, {"hook.wav.import", ""}}, 1, 3},
        {"the sidecar written", {{"hook.wav.import", "[remap]\nimporter=\"keep\"\n"}}, {}, 2},
        {"skipped where the engine imports nothing",
         {{"addons/.gdignore", ""}, {"addons/icon.png", "asset"}, {"addons/icon.png.import", "path=\"res://.import/icon.stex\"\n"},
          {".import/icon.stex", ""}}, {}, 2},
        {"a folder or a link as the target is no empty file",
         {{".import/art_enemy.png.stex", "data"}, {".import/p.etc2.stex", "data"}, {"linked.png", "asset"},
          {"linked.png.import", "path=\"res://.import/linked.stex\"\n"}, linked(".import/linked.stex", ".import/icon.stex"),
          {"dir.png", "asset"}, {"dir.png.import", "path=\"res://art\"\n"}}, {}, 0},
    });
    // A folder that is not there must throw, since a count of 0 would read as a project with
    // nothing wrong.
    EXPECT_THROW((void)ImportChecker::emptyCount(project + "/none"), PlatformError);
}

TEST(ImportChecker, UnreadableSidecarsCountAsMissing)
{
    const QString project = scratchDir();
    writeFile(project + "/a.png", "");
    // The byte 0xff never occurs in UTF-8, so this sidecar cannot be decoded. The next one is a
    // folder where a file is expected. These two make the count of 2.
    writeFile(project + "/a.png.import", "path=\"res://a.stex\xff\"\n");
    writeFile(project + "/b.png", "");
    QDir().mkpath(project + "/b.png.import");
    writeFile(project + "/c.jpg", "");
    writeFile(project + "/c.jpg.import", "");
    EXPECT_EQ(ImportChecker::missingCount(project), 2); // the empty sidecar names nothing to check

    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their permissions";
    // The sidecar names c.jpg itself, which exists, so only the lost read permission can raise the
    // count to 3.
    writeFile(project + "/c.jpg.import", "path=\"res://c.jpg\"\n");
    ASSERT_TRUE(QFile::setPermissions(project + "/c.jpg.import", {}));
    EXPECT_EQ(ImportChecker::missingCount(project), 3);
}

TEST(ImportChecker, SidecarsOfEveryKind)
{
    // Each case: one asset a.png whose sidecar the function makes, and whether it is missing.
    struct Case
    {
        const char *name;
        std::function<void(const QString &project)> sidecar;
        int missing;
    };
    const QString sidecar = "/a.png.import";
    // The inner lambda captures by value because it runs later, from the table, when the target
    // passed in here is gone.
    const auto linkTo = [sidecar](const QString &target) {
        return [sidecar, target](const QString &project) {
            ASSERT_TRUE(QFile::link(project + target, project + sidecar));
        };
    };
    const QByteArray filler = QByteArray("; filler line\n").repeated(3000); // past one read's buffer
    const Case cases[] = {
        {"a link to a sidecar", [](const QString &project) {
             writeFile(project + "/real.import", "path=\"res://a.png\"\n");
             ASSERT_TRUE(QFile::link(project + "/real.import", project + "/a.png.import"));
         }, 0},
        {"a link to nowhere", linkTo("/nowhere"), 1},
        {"a link to a folder", linkTo("/.import"), 1},
        {"a named pipe", [sidecar](const QString &project) {
             // Opening a pipe for reading blocks by default until a writer comes, and none ever
             // does here. The checker has to return at all for this case to pass.
             ASSERT_EQ(::mkfifo(QFile::encodeName(project + sidecar).constData(), 0600), 0);
         }, 1},
        {"a big sidecar, its target there", [&](const QString &project) {
             // The path line comes after 3000 lines of 14 bytes, 42,000 bytes in all. The next
             // case, with its target gone, shows that this line is really reached: a reader that
             // stopped early would find no path and report nothing missing.
             writeFile(project + sidecar, filler + "path=\"res://a.png\"\n");
         }, 0},
        {"a big sidecar, its target gone", [&](const QString &project) {
             writeFile(project + sidecar, filler + "path=\"res://gone.stex\"\n");
         }, 1},
        {"a target named in UTF-8", [sidecar](const QString &project) {
             writeFile(project + "/.import/spr\xc3\xafte.stex", "");
             writeFile(project + sidecar, "path=\"res://.import/spr\xc3\xafte.stex\"\n");
         }, 0},
        {"a byte order mark first", [sidecar](const QString &project) {
             writeFile(project + sidecar, "\xef\xbb\xbfpath=\"res://a.png\"\n");
         }, 0},
        {"a sidecar in other case", [](const QString &project) {
             writeFile(project + "/a.PNG.import", "path=\"res://a.png\"\n");
         }, 1},
    };
    for (const Case &c : cases) {
        const QString project = scratchDir();
        // Made before the sidecar, so that the link to "/.import" leads to a real folder and
        // differs from the link to nowhere.
        QDir().mkpath(project + "/.import");
        writeFile(project + "/a.png", "");
        c.sidecar(project);
        EXPECT_EQ(ImportChecker::missingCount(project), c.missing) << c.name;
    }
}

TEST(ImportChecker, ABigTreeIsCountedExactly)
{
    // Big enough for the count to spread over threads: every seventh asset has
    // lost its imported data, every eleventh never had a sidecar.
    const QString project = scratchDir();
    writeFile(project + "/project.godot", "config_version=4\n");
    int expected = 0;
    for (int f = 0; f < 40; ++f) {
        for (int i = 0; i < 50; ++i) {
            const int n = f * 50 + i;
            const QString relative = QString("art/group%1/set%2/sprite%3.png").arg(f % 4).arg(f).arg(i);
            importedAsset(project, relative);
            // An asset whose number divides by both 11 and 7, such as 77, must be counted once,
            // hence the else. Of the 2000 assets 182 lose their sidecar and 286 - 26 = 260 more
            // lose their imported file, which makes 442 expected.
            if (n % 11 == 0) {
                QFile::remove(project + "/" + relative + ".import");
                ++expected;
            } else if (n % 7 == 0) {
                QFile::remove(project + "/.import/" + QString(relative).replace('/', '_') + ".stex");
                ++expected;
            }
        }
    }
    EXPECT_EQ(ImportChecker::missingCount(project), expected);
}

TEST(ImportChecker, SkipsHiddenAndIgnoredFolders)
{
    // Removing docs/.gdignore brings back shot.png and deeper/still/more.jpg, so 2 becomes 4,
    // while art/tools keeps its own marker and stays out. The folder docs-not-ignored shows that
    // the whole folder name decides, not how it begins.
    runSteps(scratchDir(), {
        {"hidden", {{".hidden.png", ""}, {".git/objects/x.png", ""}, {"art/.cache/y.png", ""}}, 0, {}},
        // The engine imports nothing below a folder holding .gdignore, so
        // those assets must not count as missing for ever.
        {"ignored", {{"docs/.gdignore", ""}, {"docs/shot.png", ""}, {"docs/deeper/still/more.jpg", ""}, {"art/tools/.gdignore", ""},
                     {"art/tools/source.png", ""}}, 0, {}},
        {"beside them", {{"art/hero.png", ""}, {"docs-not-ignored/shot.png", ""}}, 2, {}},
        {"no longer ignored", {removed("docs/.gdignore")}, 4, {}},
    });
}

TEST(ImportChecker, SkipsSubFoldersThatAreProjectsOfTheirOwn)
{
    // The shape of a demo that ships a second project inside it: the engine
    // imports nothing there, so its assets never get sidecars.
    ProjectShapes::Shape shape;
    shape.assets = 2;
    shape.imported = true;
    shape.innerProject = "addons/inner demo";
    // The two assets of the shape are imported and add nothing. In the second step tools/icon.png
    // and art/hero.png count, because neither of their folders directly holds a file named
    // project.godot; root.png then makes 3.
    runSteps(ProjectShapes::write(scratchDir(), shape), {
        {"inside the inner project", {{"addons/inner demo/deeper/more.png", ""}}, 0, {}},
        {"not a project: a folder named like the file, or the file one level deeper",
         {{"tools/project.godot/x", ""}, {"tools/icon.png", ""}, {"art/sub/project.godot", "config_version=4\n"},
          {"art/hero.png", ""}}, 2, {}},
        {"the project's own root holds project.godot and is counted as ever", {{"root.png", ""}}, 3, {}},
    });
}

TEST(ImportChecker, CrLfSidecarsAreRead)
{
    ProjectShapes::Shape shape;
    shape.crlf = true;
    shape.assets = 3;
    const QString project = ProjectShapes::write(scratchDir(), shape);
    EXPECT_EQ(ImportChecker::missingCount(project), 3);
    ProjectShapes::writeImported(project);
    for (const QString &name : QDir(project + "/assets").entryList({"*.import"})) {
        QFile sidecar(project + "/assets/" + name);
        ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
        const QByteArray text = sidecar.readAll().replace("\n", "\r\n");
        sidecar.close();
        // Were the CR kept, the value would no longer end in its quote and the target would name a
        // file that does not exist. A count of 0 below therefore shows that the CR is dropped with
        // the line end.
        writeFile(sidecar.fileName(), text);
    }
    EXPECT_EQ(ImportChecker::missingCount(project), 0);
}

TEST(ImportChecker, OnlyFilesAreAssets)
{
    const QString project = scratchDir();
    QDir().mkpath(project + "/textures.png");
    writeFile(project + "/textures.png/inner.bmp", "");
    writeFile(project + "/noextension", "");
    writeFile(project + "/trailing.", "");
    writeFile(project + "/archive.png.zip", "");
    // The one asset is inner.bmp: a folder named like a picture is no asset itself but is still
    // searched. For archive.png.zip only the last extension counts, and "trailing." has an empty
    // one.
    EXPECT_EQ(ImportChecker::missingCount(project), 1);
}

TEST(ImportChecker, AProjectThatCannotBeOpenedIsAFailureWithThePlatformsText)
{
    struct Case
    {
        QString project;
        const char *reason;
    };
    const QString missing = scratchDir() + "/missing";
    const QString file = writeFile(scratchDir() + "/file.png", "");
    for (const Case &c : {Case{missing, "No such file or directory"}, Case{file, "Not a directory"}}) {
        try {
            const int count = ImportChecker::missingCount(c.project);
            ADD_FAILURE() << "counted " << count << " for " << qPrintable(c.project);
        } catch (const PlatformError &error) {
            // The project path comes first, then the system's error text word for word, so the
            // user can see which folder failed and why.
            EXPECT_EQ(error.message(), c.project + ": " + c.reason);
        }
    }

}

TEST(ImportChecker, ASubFolderThatCannotBeReadIsSkipped)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads folders whatever their permissions";
    const QString project = scratchDir();
    writeFile(project + "/locked/a.png", "");
    writeFile(project + "/open/b.png", "");
    // Without any permission the folder cannot be listed, so a.png goes unseen and only b.png
    // counts. This is milder than for the project folder itself, where a failed open throws. The
    // rights are given back at the end, as the folder could not be emptied without them.
    ASSERT_TRUE(QFile::setPermissions(project + "/locked", {}));
    EXPECT_EQ(ImportChecker::missingCount(project), 1);
    QFile::setPermissions(project + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
