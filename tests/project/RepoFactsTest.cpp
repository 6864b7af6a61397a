#include "project/ProjectInspector.h"

#include "support/Paths.h"
#include "testlib/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace TestSupport;

namespace {

class RepoFactsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(Paths::root()).removeRecursively();
        QDir().mkpath(m_game);
    }
    void TearDown() override { QDir(Paths::root()).removeRecursively(); }

    const QString m_game = Paths::gameFolder();
    const RepoFacts m_defaults;
};

TEST_F(RepoFactsTest, NothingToReadGivesTheDefaults)
{
    QDir().mkpath(m_game + "/top");
    writeFile(m_game + "/top/COPYING", "GPL\nCopyright someone\n");
    // Above the game folder nothing is read.
    writeFile(Paths::root() + "/LICENSE", "Other License\nCopyright Other\n");
    writeFile(Paths::root() + "/README.org", "#+DESCRIPTION: Other\n");
    EXPECT_EQ(ProjectInspector::facts(m_game + "/top"), m_defaults);
}

TEST_F(RepoFactsTest, LicenceLines)
{
    struct Case
    {
        const char *fileName;
        QByteArray text;
        QString license;
        QString author;
    };
    const Case cases[] = {
        {"LICENSE", "\n  \t\n  MIT License  \n\n\tCopyright (c) 2021 Ada Lovelace and others \nmore\ncopyright two\n",
         "MIT License", "Copyright (c) 2021 Ada Lovelace and others"},
        {"License.md", "Apache License\nVersion 2.0\n", "Apache License", m_defaults.author},
        {"LICENSE.txt", "COPYRIGHT 1999 Someone\n", "COPYRIGHT 1999 Someone", "COPYRIGHT 1999 Someone"},
        {"license", "\n \n\t\n", m_defaults.license, m_defaults.author},
        {"LICENSE", "MIT License\n\xff\xfe Copyright\n", m_defaults.license, m_defaults.author}, // not UTF-8
        {"LICENCE", "Misspelt\n", m_defaults.license, m_defaults.author},
    };
    for (const Case &c : cases) {
        SetUp();
        writeFile(m_game + "/" + c.fileName, c.text);
        const RepoFacts facts = ProjectInspector::facts(m_game);
        EXPECT_EQ(facts.license, c.license) << c.fileName << ": " << c.text.constData();
        EXPECT_EQ(facts.author, c.author) << c.fileName << ": " << c.text.constData();
        EXPECT_EQ(facts.summary, m_defaults.summary);
    }
}

TEST_F(RepoFactsTest, ReadmeDescription)
{
    struct Case
    {
        QByteArray text;
        QString summary;
    };
    const Case cases[] = {
        {"#+TITLE: Cliffline\n#+DESCRIPTION:  A Tiny Game \t\nbody\n", "A Tiny Game"},
        {"#+description: Keeps Its Case\n", "Keeps Its Case"},
        {"#+DESCRIPTION: first\n#+DESCRIPTION: second\n#+DESCRIPTION:   \n", "second"},
        {"#+DESCRIPTION:\n", m_defaults.summary},
        {" #+DESCRIPTION: indented\n", m_defaults.summary},
        {"#+DESCRIPTION no colon\n", m_defaults.summary},
    };
    for (const Case &c : cases) {
        SetUp();
        writeFile(m_game + "/README.org", c.text);
        EXPECT_EQ(ProjectInspector::facts(m_game).summary, c.summary) << c.text.constData();
    }
}

TEST_F(RepoFactsTest, WalksUpToTheGameFolderAndNearerFoldersWin)
{
    const QString root = m_game + "/archive-top/project";
    QDir().mkpath(root);
    writeFile(root + "/LICENSE", "Deep License\nCopyright Deep\n");
    writeFile(root + "/README.md", "#+DESCRIPTION: Deep summary\n");
    writeFile(m_game + "/archive-top/README.org", "#+DESCRIPTION: Middle summary\n");
    writeFile(m_game + "/LICENSE", "Top License\n");
    const RepoFacts facts = ProjectInspector::facts(root + "/");
    EXPECT_EQ(facts.summary, "Middle summary");
    EXPECT_EQ(facts.license, "Top License");
    EXPECT_EQ(facts.author, "Copyright Deep");
}

TEST_F(RepoFactsTest, OutsideTheDataFolderAtMostSixFolders)
{
    const QString top = scratchDir();
    const QString start = top + "/1/2/3/4/5/6";
    QDir().mkpath(start);
    writeFile(top + "/1/LICENSE", "Sixth\n");   // the sixth folder visited
    writeFile(top + "/LICENSE", "Seventh\n");   // one too far
    EXPECT_EQ(ProjectInspector::facts(start).license, "Sixth");

    // Walking up from near "/" stops there without failing.
    EXPECT_EQ(ProjectInspector::facts("/"), m_defaults);
}

TEST_F(RepoFactsTest, UnreadableEntriesChangeNothing)
{
    QDir().mkpath(m_game + "/LICENSE");
    QDir().mkpath(m_game + "/top");
    writeFile(m_game + "/top/README.org", "#+DESCRIPTION: Readable\n");
    EXPECT_EQ(ProjectInspector::facts(m_game + "/top").summary, "Readable");
    EXPECT_EQ(ProjectInspector::facts(m_game + "/missing").license, m_defaults.license);

    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their permissions";
    writeFile(m_game + "/README.md", "#+DESCRIPTION: Top\n");
    ASSERT_TRUE(QFile::setPermissions(m_game + "/top", {}));
    EXPECT_EQ(ProjectInspector::facts(m_game + "/top").summary, "Top");
    QFile::setPermissions(m_game + "/top", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
