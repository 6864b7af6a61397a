/*
 * Checks a lock on a file: one holder at a time, a tryLock() that may be repeated, a lock file
 * that outlives its holder, and an error() that tells why a lock could not be opened or taken.
 */
#include "support/FileLock.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace {

// flock belongs to the open file, so two locks of one process exclude each other as two processes would.
TEST(FileLock, OneHolderAtATimeAndTheNextOnceItLetsGo)
{
    const QString path = TestSupport::scratchDir() + QStringLiteral("/data.lock");
    // Both objects open the path themselves, which is what makes them rivals.
    FileLock first(path, 0644);
    FileLock second(path, 0644);
    ASSERT_TRUE(first.isOpen());
    EXPECT_TRUE(first.tryLock());
    EXPECT_TRUE(first.tryLock()); // held already
    EXPECT_FALSE(second.tryLock());
    EXPECT_EQ(second.error(), EWOULDBLOCK);
    EXPECT_FALSE(second.isHeld());

    first.release();
    EXPECT_TRUE(second.tryLock());
    // Success clears the EWOULDBLOCK of the earlier attempt.
    EXPECT_EQ(second.error(), 0);
    EXPECT_TRUE(QFile::exists(path)); // the file stays for the next holder
}

TEST(FileLock, AFileThatCannotBeOpenedHoldsNothingAndSaysWhy)
{
    const QString dir = TestSupport::scratchDir();
    // The test does not create this file, so the link dangles, and following it means creating the
    // target.
    const QString target = dir + QStringLiteral("/elsewhere.lock");
    const QString link = dir + QStringLiteral("/linked.lock");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    struct Row
    {
        const char *name;
        QString path;
        FileLock::Links links;
        int error; // 0: opened
    };
    // The same link is refused with ELOOP or opened, depending on the Links value alone.
    const Row rows[] = {
        {"a missing folder", dir + QStringLiteral("/missing/data.lock"), FileLock::Links::Follow, ENOENT},
        {"a link where links are refused", link, FileLock::Links::Refuse, ELOOP},
        {"a link where links are followed", link, FileLock::Links::Follow, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FileLock lock(row.path, 0600, row.links);
        EXPECT_EQ(lock.isOpen(), row.error == 0);
        EXPECT_EQ(lock.error(), row.error);
        // Without an open file tryLock() has to report failure; the other row has no rival and
        // succeeds at once.
        EXPECT_EQ(lock.tryLock(), row.error == 0);
    }
}

} // namespace
