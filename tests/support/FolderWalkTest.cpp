/*
 * Builds a small and a large folder tree and walks them from an open folder descriptor, with a
 * callback that counts what it is shown. The callback gets the entries of one folder and a descend
 * function with which it names the entries to go into. Visits may run on several threads, so the
 * counters are atomic. One test checks exact counts, the other that an exception from a visit ends
 * the walk.
 */
#include "support/FolderWalk.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Keeps the folder's descriptor open for the length of the walk and closes it afterwards.
// O_DIRECTORY makes open() fail on anything but a folder.
struct Root
{
    explicit Root(const QString &folder) : fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Root() { ::close(fd); }
    const int fd;
};

// folders x files, spread over two levels: big enough for the walk to take helpers.
QString writeTree(int folders, int files)
{
    const QString root = TestSupport::scratchDir() + "/tree";
    for (int f = 0; f < folders; ++f) {
        // Folder f goes into group f % 5, so 60 folders make 5 groups of 12, and a single folder
        // makes just group0.
        const QString folder = root + QString("/group%1/set%2").arg(f % 5).arg(f);
        QDir().mkpath(folder);
        for (int i = 0; i < files; ++i)
            TestSupport::writeFile(folder + QString("/file%1").arg(i), "");
    }
    return root;
}

TEST(FolderWalk, VisitsEveryFolderOnceAndNeverEntersALink)
{
    struct Case
    {
        int folders;
        int files;
    };
    for (const Case c : {Case{1, 3}, Case{60, 80}}) {
        const QString root = writeTree(c.folders, c.files);
        // The link points back into the tree, so following it would visit group0 and its folders a
        // second time.
        ASSERT_EQ(::symlink(QFile::encodeName(root + "/group0").constData(),
                            QFile::encodeName(root + "/linked").constData()), 0);
        std::atomic<int> visits = 0;
        std::atomic<int> files = 0;
        std::atomic<int> links = 0;
        const Root open(root);
        FolderWalk::walk(open.fd, [&](int, std::span<const FolderWalk::Entry> entries, const auto &descend) {
            ++visits;
            for (const FolderWalk::Entry &entry : entries) {
                files += entry.type == DT_REG;
                links += entry.type == DT_LNK;
                if (entry.type != DT_REG)
                    descend(entry.name); // a link too: the walk must refuse it
            }
        });
        const int groups = std::min(c.folders, 5);
        // The root, the groups and the folders in them: 1 + 5 + 60 = 66 visits for the large tree,
        // 1 + 1 + 1 = 3 for the small one. An entered link would raise the number.
        EXPECT_EQ(visits, 1 + groups + c.folders) << c.folders;
        EXPECT_EQ(files, c.folders * c.files) << c.folders;
        EXPECT_EQ(links, 1) << c.folders;
        QDir(root).removeRecursively();
    }
}

TEST(FolderWalk, AFailingVisitStopsTheWalkAndIsRethrown)
{
    const QString root = writeTree(60, 80);
    const Root open(root);
    std::atomic<int> visits = 0;
    EXPECT_THROW(FolderWalk::walk(open.fd,
                                  [&](int, std::span<const FolderWalk::Entry> entries, const auto &descend) {
                                      // The atomic increment gives each visit a number of its own,
                                      // so exactly one visit throws even when several run at once.
                                      if (++visits == 20)
                                          throw std::runtime_error("visit failed");
                                      for (const FolderWalk::Entry &entry : entries) {
                                          if (entry.type == DT_DIR)
                                              descend(entry.name);
                                      }
                                  }),
                 std::runtime_error);
    // A full walk makes 66 visits. Visits already under way on other threads may still finish
    // after the 20th, so no exact number is expected.
    EXPECT_LT(visits, 1 + 5 + 60);
}

} // namespace
