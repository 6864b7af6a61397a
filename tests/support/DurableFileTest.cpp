/*
 * Pins down what a durable write leaves on disk and how failures read. A successful write replaces
 * the whole content of a file. A failing call must throw a PlatformError made of the path and the
 * system's own error text, and leave nothing extra in the folder. The helpers read files back and
 * build that expected text.
 */
#include "support/DurableFile.h"
#include "support/PlatformError.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

// The marker text keeps a file that cannot be opened apart from an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Asked for at run time, since the wording depends on the C library and the locale.
QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

TEST(DurableFile, WritesAndReplacesWholeFiles)
{
    const QString folder = TestSupport::scratchDir();
    const QString path = folder + QStringLiteral("/marker");
    DurableFile::write(path, QByteArray(100000, 'x'));
    EXPECT_EQ(readAll(path), QByteArray(100000, 'x'));
    DurableFile::write(path, "short"); // no tail of the longer one is left
    EXPECT_EQ(readAll(path), QByteArray("short"));
    DurableFile::write(path, {});
    EXPECT_EQ(QFileInfo(path).size(), 0);
    // The size is also 0 for a path that does not exist, so this check is what proves that an
    // empty write makes a file.
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST(DurableFile, FailuresCarryThePlatformsTextAndLeaveNoFile)
{
    const QString folder = TestSupport::scratchDir();
    struct Case
    {
        const char *name;
        std::function<void()> call;
        // The path the message has to begin with, not always the one that was set up last.
        QString path;
        int err;
    };
    const QString missing = folder + QStringLiteral("/gone");
    const QString file = TestSupport::writeFile(folder + QStringLiteral("/plain"), "text");
    // A folder in the place of the file to write, for the EISDIR case.
    QDir().mkpath(folder + QStringLiteral("/taken"));
    const QList<Case> cases{
        {"write into a missing folder", [&] { DurableFile::write(missing + QStringLiteral("/m"), "x"); }, missing + QStringLiteral("/m"), ENOENT},
        {"write over a folder", [&] { DurableFile::write(folder + QStringLiteral("/taken"), "x"); }, folder + QStringLiteral("/taken"), EISDIR},
        {"flush a missing folder", [&] { DurableFile::syncFolder(missing); }, missing, ENOENT},
        {"flush a file as a folder", [&] { DurableFile::syncFolder(file); }, file, ENOTDIR},
        {"flush the file system of a missing path", [&] { DurableFile::syncFileSystem(missing); }, missing, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no failure";
        } catch (const PlatformError &error) {
            // For the first case this is the scratch folder plus "/gone/m: " and the text for
            // ENOENT.
            EXPECT_EQ(error.message(), c.path + QStringLiteral(": ") + errnoText(c.err));
        }
    }
    // Hidden entries are listed too, so a temporary file left behind under a dot name would show.
    // The list comes sorted by name, "plain" before "taken".
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({QStringLiteral("plain"), QStringLiteral("taken")}));
    // The counterpart to the failures: the same calls accept paths that exist, and
    // syncFileSystem() is given a file here.
    EXPECT_NO_THROW(DurableFile::syncFolder(folder));
    EXPECT_NO_THROW(DurableFile::syncFileSystem(file));
}

TEST(DurableFile, ParentOf)
{
    EXPECT_EQ(DurableFile::parentOf(QStringLiteral("/a/b/c")), QStringLiteral("/a/b"));
    // An entry at the top has the root as its parent, not an empty string.
    EXPECT_EQ(DurableFile::parentOf(QStringLiteral("/a")), QStringLiteral("/"));
}
