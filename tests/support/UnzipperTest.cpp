#include "support/AppError.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "support/Unzipper.h"

#include "testlib/TestSupport.h"
#include "testlib/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

namespace {

// Runs a helper tool to build an archive; returns its exit code.
int runTool(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    QProcess tool;
    tool.setWorkingDirectory(workingFolder);
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit)
        return -1;
    return tool.exitCode();
}

// Every entry below folder, relative to it, sorted.
QStringList entries(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
}

struct Unpack
{
    LogStore log;
    std::optional<QString> error;

    void run(const QString &archive, const QString &destination)
    {
        try {
            TestSupport::run(Unzipper::unzip(archive, destination, log.sink()));
        } catch (const AppError &failure) {
            error = failure.message();
        }
    }
};

TEST(Unzipper, UnpacksARealArchiveIntoANewFolder)
{
    const QString scratch = TestSupport::scratchDir();
    TestSupport::writeFile(scratch + QStringLiteral("/content/top.txt"), "top");
    TestSupport::writeFile(scratch + QStringLiteral("/content/sub/.hidden"), "hidden");
    TestSupport::writeFile(scratch + QStringLiteral("/content/sub/inner.txt"), QByteArray("\xE2\x82\xAC"));
    ::symlink("sub/inner.txt", QFile::encodeName(scratch + QStringLiteral("/content/inside-link")).constData());
    const QString archive = scratch + QStringLiteral("/good.zip");
    ASSERT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-qry"), archive, QStringLiteral(".")},
                      scratch + QStringLiteral("/content")),
              0);

    Unpack unpack;
    const QString destination = scratch + QStringLiteral("/out/deeper");
    unpack.run(archive, destination);
    EXPECT_EQ(unpack.error, std::nullopt);
    EXPECT_EQ(entries(destination),
              (QStringList{"inside-link", "sub", "sub/.hidden", "sub/inner.txt", "top.txt"}));
    QFile inner(destination + QStringLiteral("/inside-link"));
    ASSERT_TRUE(inner.open(QIODevice::ReadOnly));
    EXPECT_EQ(inner.readAll(), QByteArray("\xE2\x82\xAC"));
    EXPECT_TRUE(QFile::exists(archive)) << "the archive stays where it was";
}

TEST(Unzipper, BrokenArchiveFailsWithTheToolsCodeAndOutputInTheLog)
{
    const QString scratch = TestSupport::scratchDir();
    QByteArray noise;
    for (int i = 0; i < 4096; ++i)
        noise.append(char((i * 7919 + 13) % 251));
    const QString archive = TestSupport::writeFile(scratch + QStringLiteral("/broken.zip"), noise);

    Unpack unpack;
    unpack.run(archive, scratch + QStringLiteral("/out"));
    ASSERT_TRUE(unpack.error.has_value());
    static const QRegularExpression message(QStringLiteral("^Unzipping failed \\(unzip exit code ([1-9][0-9]*)\\)\\.$"));
    EXPECT_TRUE(message.match(*unpack.error).hasMatch()) << unpack.error->toStdString();
    EXPECT_FALSE(unpack.log.tail(LogStore::maxLines).isEmpty()) << "the tool's own lines belong in the log";
}

TEST(Unzipper, EntryNamesNeverWriteOutsideTheDestination)
{
    const QString scratch = TestSupport::scratchDir();
    const QString destination = scratch + QStringLiteral("/a/out");
    const QString absoluteTarget = scratch + QStringLiteral("/absolute.txt");
    const QString archive = scratch + QStringLiteral("/evil.zip");
    const QString script = TestSupport::writeFile(scratch + QStringLiteral("/make.py"), R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("../up.txt", "up")
    z.writestr("../../upup.txt", "upup")
    z.writestr(sys.argv[2], "absolute")
    z.writestr("fine.txt", "fine")
)");
    ASSERT_EQ(runTool(QStringLiteral("python3"), {script, archive, absoluteTarget}, scratch), 0);

    Unpack unpack;
    unpack.run(archive, destination);
    EXPECT_FALSE(QFile::exists(scratch + QStringLiteral("/a/up.txt")));
    EXPECT_FALSE(QFile::exists(scratch + QStringLiteral("/upup.txt")));
    EXPECT_FALSE(QFile::exists(absoluteTarget));
    EXPECT_EQ(entries(scratch),
              (QStringList{"a", "a/out"} + entries(destination).replaceInStrings(QRegularExpression("^"), "a/out/")
               + QStringList{"evil.zip", "make.py"}))
        << "nothing written beside the destination";
    // Info-ZIP warns about the names it had to change, which is a failure here.
    EXPECT_TRUE(unpack.error.has_value());
}

struct LinkCase
{
    const char *name;
    std::vector<std::pair<const char *, const char *>> links; // name → target, created in order
    bool refused;
};

class UnzipperLinks : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P(UnzipperLinks, LinksLeadingOutOfTheFolderAreRefused)
{
    const auto &row = GetParam();
    const QString scratch = TestSupport::scratchDir();
    const QString content = scratch + QStringLiteral("/content");
    TestSupport::writeFile(content + QStringLiteral("/dir/file.txt"), "inside");
    for (const auto &[name, target] : row.links)
        ASSERT_EQ(::symlink(target, QFile::encodeName(content + QLatin1Char('/') + QString::fromUtf8(name)).constData()), 0);
    const QString archive = scratch + QStringLiteral("/links.zip");
    ASSERT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-qry"), archive, QStringLiteral(".")}, content), 0);
    Paths::remove(content);

    Unpack unpack;
    unpack.run(archive, scratch + QStringLiteral("/dest"));
    if (row.refused)
        EXPECT_EQ(unpack.error,
                  QStringLiteral("The archive holds a link that points outside its folder, so it was not unpacked."));
    else
        EXPECT_EQ(unpack.error, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnzipperLinks,
    ::testing::Values(LinkCase{"Absolute", {{"abs", "/etc"}}, true},
                      LinkCase{"AbsoluteEvenIfItExists", {{"abs", "/"}}, true},
                      LinkCase{"Relative", {{"up", "../outside"}}, true},
                      LinkCase{"RelativeFromSubfolder", {{"dir/up", "../../x"}}, true},
                      // Each link alone stays inside on paper; together they climb out.
                      LinkCase{"ThroughAnotherLink", {{"here", "."}, {"climb", "here/.."}}, true},
                      LinkCase{"ThroughAnotherLinkDangling", {{"here", "."}, {"climb", "here/../gone"}}, true},
                      LinkCase{"Inside", {{"ok", "dir/file.txt"}, {"dir/back", "../dir"}}, false},
                      LinkCase{"DanglingInside", {{"later", "dir/not-yet"}}, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
