/*
 * Checks what ProjectInspector::facts reports for a project folder: a licence name, an author line
 * and a summary, gathered from files in that folder and the folders above it. The tests write
 * small files to disk, call facts on a start folder and compare the RepoFacts it returns with
 * expected texts or with a default-constructed one. They share one data folder, emptied before and
 * after a test, so two runs on the same root would disturb each other. Table-driven tests call
 * SetUp again for a row, so that no file of the row before is found. The long licence texts are
 * input for the test that names a licence by its wording.
 */
#include "project/ProjectInspector.h"

#include "project/ProjectFiles.h"
#include "support/Paths.h"
#include "testlib/ProjectShapes.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace TestSupport;

namespace {

class RepoFactsTest : public ::testing::Test
{
protected:
    // Also called by hand from inside tests to start over with an empty game folder, so it has to
    // work when files already exist. Anything a test wrote below the root is gone afterwards.
    void SetUp() override
    {
        QDir(Paths::root()).removeRecursively();
        // The removal above took the game folder along, and writing a file straight into it needs
        // it back.
        QDir().mkpath(m_game);
    }
    void TearDown() override { QDir(Paths::root()).removeRecursively(); }

    // Set when the fixture object is built, which googletest does before SetUp, so SetUp can
    // already use it.
    const QString m_game = Paths::gameFolder();
    // What facts returns where nothing was found. Comparing with this object instead of literal
    // texts keeps the tests valid when the default wording changes.
    const RepoFacts m_defaults;
};

TEST_F(RepoFactsTest, NothingToReadGivesTheDefaults)
{
    // The walk starts one level below the game folder, so it has two folders to visit: top, then
    // the game folder itself.
    QDir().mkpath(m_game + "/top");
    writeFile(m_game + "/top/COPYING", "GPL\nCopyright someone\n");
    // Above the game folder nothing is read.
    writeFile(Paths::root() + "/LICENSE", "Other License\nCopyright Other\n");
    writeFile(Paths::root() + "/README.org", "#+DESCRIPTION: Other\n");
    // Compares the whole struct, so a single fact picked up from COPYING or from the files above
    // the game folder fails the test.
    EXPECT_EQ(ProjectInspector::facts(m_game + "/top"), m_defaults);
}

TEST_F(RepoFactsTest, LicenceLines)
{
    // One licence file and the two facts expected from it; a field that repeats a default means
    // the file yielded nothing for that fact.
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
        {"LICENSE.txt", "COPYRIGHT 1999 Someone\n", "See LICENSE.txt", "COPYRIGHT 1999 Someone"},
        {"LICENSE", "MIT License \\\r\nCopyright (c) 2020 Ada  \r\n", "MIT License", "Copyright (c) 2020 Ada"},
        {"LICENSE", "MIT\rLicense\nCopyright\r(c) Ada\n", "MIT\rLicense", "Copyright\r(c) Ada"}, // lone CRs stay
        {"LICENSE", "Copyright Ada \\ \n", "See LICENSE", "Copyright Ada"},
        {"LICENSE", "Copyright a\\b\n", "See LICENSE", "Copyright a\\b"}, // only a trailing backslash goes
        {"license", "\n \n\t\n", m_defaults.license, m_defaults.author},
        {"LICENSE", "MIT License\n\xff\xfe Copyright\n", m_defaults.license, m_defaults.author}, // not UTF-8
        {"LICENCE", "Misspelt\n", m_defaults.license, m_defaults.author},
    };
    for (const Case &c : cases) {
        // The rows use different file names, so without a fresh folder LICENSE of one row would
        // lie next to License.md of the next.
        SetUp();
        writeFile(m_game + "/" + c.fileName, c.text);
        const RepoFacts facts = ProjectInspector::facts(m_game);
        EXPECT_EQ(facts.license, c.license) << c.fileName << ": " << c.text.constData();
        EXPECT_EQ(facts.author, c.author) << c.fileName << ": " << c.text.constData();
        // A licence file must not touch the summary, which comes from a readme.
        EXPECT_EQ(facts.summary, m_defaults.summary);
    }
}

// The GNU licences as their files have them (cut short where marked): each names
// the others in its body.
const char *const affero = R"(                    GNU AFFERO GENERAL PUBLIC LICENSE
                       Version 3, 19 November 2007

 Copyright (C) 2007 Free Software Foundation, Inc. <https://fsf.org/>
 Everyone is permitted to copy and distribute verbatim copies
 of this license document, but changing it is not allowed.

                            Preamble

  The GNU Affero General Public License is a free, copyleft license for
software and other kinds of works, specifically designed to ensure
cooperation with the community in the case of network server software.
[...]
  13. Remote Network Interaction; Use with the GNU General Public License.
[...]
  Notwithstanding any other provision of this License, you have
permission to link or combine any covered work with a work licensed
under version 3 of the GNU General Public License into a single
combined work, and to convey the resulting work.
)";

// Shares the line "Version 2, June 1991" with the ordinary GPL below and names that licence in its
// body, so the version line cannot tell the two apart; the title has to.
const char *const libraryGpl = R"(                  GNU LIBRARY GENERAL PUBLIC LICENSE
                       Version 2, June 1991

 Copyright (C) 1991 Free Software Foundation, Inc.
 51 Franklin Street, Fifth Floor, Boston, MA 02110-1301, USA
 Everyone is permitted to copy and distribute verbatim copies
 of this license document, but changing it is not allowed.

[This is the first released version of the library GPL.  It is
 numbered 2 because it goes with version 2 of the ordinary GPL.]

                            Preamble
[...]
  Most GNU software, including some libraries, is covered by the ordinary
GNU General Public License, which was designed for utility programs.  This
license, the GNU Library General Public License, applies to certain
designated libraries.
)";

// Names the Affero licence and the Lesser one in its body. A search of the whole text that tried
// those names first would give the wrong answer here.
const char *const gpl3 = R"(                    GNU GENERAL PUBLIC LICENSE
                       Version 3, 29 June 2007

 Copyright (C) 2007 Free Software Foundation, Inc. <https://fsf.org/>
 Everyone is permitted to copy and distribute verbatim copies
 of this license document, but changing it is not allowed.

                            Preamble

  The GNU General Public License is a free, copyleft license for
software and other kinds of works.
[...]
  13. Use with the GNU Affero General Public License.

  Notwithstanding any other provision of this License, you have
permission to link or combine any covered work with a work licensed
under version 3 of the GNU Affero General Public License into a single
combined work, and to convey the resulting work.
[...]
  The GNU General Public License does not permit incorporating your program
into proprietary programs.  If your program is a subroutine library, you
may consider it more useful to permit linking proprietary applications with
the library.  If this is what you want to do, use the GNU Lesser General
Public License instead of this License.  But first, please read
<https://www.gnu.org/licenses/why-not-lgpl.html>.
)";

// Mentions the Lesser licence twice, the second time broken across two lines, so the name also
// appears once whitespace is folded.
const char *const gpl2 = R"(                    GNU GENERAL PUBLIC LICENSE
                       Version 2, June 1991

 Copyright (C) 1989, 1991 Free Software Foundation, Inc.,
 51 Franklin Street, Fifth Floor, Boston, MA 02110-1301 USA
 Everyone is permitted to copy and distribute verbatim copies
 of this license document, but changing it is not allowed.

                            Preamble
[...]
  This
General Public License applies to most of the Free Software
Foundation's software and to any other program whose authors commit to
using it.  (Some other Free Software Foundation software is covered by
the GNU Lesser General Public License instead.)
[...]
This General Public License does not permit incorporating your program into
proprietary programs.  If your program is a subroutine library, you may
consider it more useful to permit linking proprietary applications with the
library.  If this is what you want to do, use the GNU Lesser General
Public License instead of this License.
)";

// Its list of secondary licences names three GNU ones.
const char *const mpl2 = R"(Mozilla Public License Version 2.0
==================================

1. Definitions
--------------
[...]
1.12. "Secondary License"
    means either the GNU General Public License, Version 2.0, the GNU
    Lesser General Public License, Version 2.1, the GNU Affero General
    Public License, Version 3.0, or any later versions of those
    licenses.
)";

// Licences we cannot name, as projects have them: their copyright line first.
const char *const isc = R"(Copyright (c) 2004-2010 by Internet Systems Consortium, Inc. ("ISC")
Copyright (c) 1995-2003 by Internet Software Consortium

Permission to use, copy, modify, and/or distribute this software for any
purpose with or without fee is hereby granted, provided that the above
copyright notice and this permission notice appear in all copies.

THE SOFTWARE IS PROVIDED "AS IS" AND ISC DISCLAIMS ALL WARRANTIES
WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF
MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL ISC BE LIABLE FOR
ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN
ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT
OF OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.
)";
// Has the same permission sentence as the text above but ends it without the "provided that"
// condition, and keeps its paragraphs on single long lines.
const char *const zeroBsd = R"(Copyright (C) 2006 by Rob Landley <rob@landley.net>

Permission to use, copy, modify, and/or distribute this software for any purpose with or without fee is hereby granted.

THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.
)";
// MIT No Attribution: the MIT opening without its condition.
const char *const mitNoAttribution = R"(Copyright 2020 Ada Lovelace

Permission is hereby granted, free of charge, to any person obtaining a copy of this
software and associated documentation files (the "Software"), to deal in the Software
without restriction, including without limitation the rights to use, copy, modify,
merge, publish, distribute, sublicense, and/or sell copies of the Software, and to
permit persons to whom the Software is furnished to do so.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,
INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A
PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT
HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION
OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE
SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
)";

// The real-world shape: the licence opens with its copyright line, so its name
// comes from its wording; wording we do not know is pointed to, never named.
TEST_F(RepoFactsTest, LicenceNamedByItsWording)
{
    struct Case
    {
        QByteArray wording;
        QString license;
    };
    // Similar licences differ here by one detail. The BSD rows share their opening, and the "3.
    // Neither the name" clause turns 2-Clause into 3-Clause. The second row has doubled spaces and
    // odd line breaks, yet is still MIT, so whitespace must not matter. It also carries the notice
    // condition that mitNoAttribution lacks, which is why that text is pointed to and not named.
    // The Lesser GPL row mentions the plain GPL after its title and must keep the title's name.
    const Case cases[] = {
        {ProjectShapes::copyrightFirstLicense, "MIT License"},
        {"Permission  is hereby granted,\nfree of charge, to any person\n obtaining a copy\n\nThe above copyright\n"
         "notice and this permission notice shall be included",
         "MIT License"},
        {"Redistribution and use in source and binary forms, with or without\nmodification, are permitted",
         "BSD 2-Clause License"},
        {"Redistribution and use in source and binary forms, with or without\nmodification, are permitted\n"
         "3. Neither the name of the copyright holder nor the names of its contributors",
         "BSD 3-Clause License"},
        {"                                 Apache License\n                           Version 2.0, January 2004",
         "Apache License 2.0"},
        {"GNU GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007", "GNU General Public License v3.0"},
        {"GNU GENERAL PUBLIC LICENSE\nVersion 2, June 1991", "GNU General Public License v2.0"},
        {"GNU LESSER GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n...the GNU General Public License",
         "GNU Lesser General Public License v3.0"},
        {"GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1, February 1999", "GNU Lesser General Public License v2.1"},
        {affero, "GNU Affero General Public License v3.0"},
        {libraryGpl, "GNU Library General Public License v2.0"},
        {gpl3, "GNU General Public License v3.0"},
        {gpl2, "GNU General Public License v2.0"},
        {mpl2, "Mozilla Public License 2.0"},
        {"Mozilla Public License Version 2.0\n==================================", "Mozilla Public License 2.0"},
        {"This software is provided 'as-is', without any express or implied\nwarranty.\n"
         "Permission is granted to anyone to use this software for any purpose,",
         "zlib License"},
        {"This is free and unencumbered software released into the public domain.", "The Unlicense"},
        {"Creative Commons Legal Code\n\nCC0 1.0 Universal", "Creative Commons Zero v1.0 Universal"},
        {"All rights reserved. Ask before you use it.", "See LICENSE.md"},
        {isc, "See LICENSE.md"},
        {zeroBsd, "See LICENSE.md"},
        {mitNoAttribution, "See LICENSE.md"},
    };
    for (const Case &c : cases) {
        // The second pass has Windows line endings; name and author must come out the same.
        for (const bool crlf : {false, true}) {
            SetUp();
            // With this line in front, a title such as "GNU GENERAL PUBLIC LICENSE" is no longer
            // the first line with text, so taking the first line as the name would not do. The
            // line ends in a space and a backslash, which must be missing from the author.
            QByteArray text = c.wording.startsWith("Copyright")
                ? c.wording
                : "Copyright (c) 2007-2022 Juan Linietsky, Ariel Manzur. \\\n\n" + c.wording + "\n";
            // Changes the copy that gets written, not the table, so the expected author below is
            // still cut from text with plain line feeds.
            if (crlf)
                text.replace("\n", "\r\n");
            writeFile(m_game + "/LICENSE.md", text);
            const RepoFacts facts = ProjectInspector::facts(m_game);
            EXPECT_EQ(facts.license, c.license) << c.wording.constData();
            QString author = QStringLiteral("Copyright (c) 2007-2022 Juan Linietsky, Ariel Manzur.");
            if (c.wording.startsWith("Copyright") && c.wording != ProjectShapes::copyrightFirstLicense)
                author = QString::fromUtf8(c.wording.left(c.wording.indexOf('\n')));
            EXPECT_EQ(facts.author, author) << c.wording.constData();
            EXPECT_EQ(facts.license + " \u00B7 " + facts.author, c.license + " \u00B7 " + author);
        }
    }

    // Written by the shape helper, as the window shows it.
    SetUp();
    ProjectShapes::Shape shape;
    shape.copyrightFirst = true;
    shape.crlf = true;
    shape.nestedIn = "project";
    // Starts from the path that write returns, so the test does not depend on where inside
    // demo-master the helper puts the project.
    const RepoFacts facts = ProjectInspector::facts(ProjectShapes::write(m_game + "/demo-master", shape));
    EXPECT_EQ(facts.license + QString::fromUtf8(" \u00B7 ") + facts.author,
              QString::fromUtf8("MIT License \u00B7 Copyright (c) 2007-2022 Juan Linietsky, Ariel Manzur."));
    EXPECT_EQ(facts.summary, "A small demo in a real-world shape.");
}

TEST_F(RepoFactsTest, LongTextIsCutAndTheFileReadNoFurtherThanNeeded)
{
    const QByteArray longLine(1000 * 1000, 'w');
    writeFile(m_game + "/LICENSE", longLine + "\nCopyright " + longLine + "\n");
    // The last description in a readme normally wins. Getting the first one here shows that
    // reading stopped before the second, which follows 20 million filler bytes.
    writeFile(m_game + "/README.org", "#+DESCRIPTION: " + longLine + "\n" + QByteArray(20 * 1000 * 1000, 'x')
                                          + "\n#+DESCRIPTION: past the bound\n");
    const RepoFacts facts = ProjectInspector::facts(m_game);
    // A value that is too long is shortened, not dropped: the first maxValueChars characters stay.
    EXPECT_EQ(facts.summary, QString(longLine.first(ProjectFiles::maxValueChars)));
    EXPECT_EQ(facts.license, m_defaults.license); // the first line alone is past the licence's bound
    EXPECT_EQ(facts.author, m_defaults.author);

    SetUp();
    // The author line has 10 + 20000 = 20010 characters in a file small enough to be read that
    // far, so this checks the cut of the value apart from the bound on reading.
    writeFile(m_game + "/LICENSE", "Short License\nCopyright " + QByteArray(20 * 1000, 'c') + "\n");
    EXPECT_EQ(ProjectInspector::facts(m_game).author.size(), ProjectFiles::maxValueChars);
}

TEST_F(RepoFactsTest, ReadmeDescription)
{
    struct Case
    {
        QByteArray text;
        QString summary;
    };
    // The keyword matches in any case, but the value keeps its own. With several descriptions the
    // last one that has text wins: after "first", "second" and a blank one the summary is
    // "second". The keyword must stand at the very start of the line and be followed by a colon.
    // CRLF ends a line, whereas a lone CR stays part of the value.
    const Case cases[] = {
        {"#+TITLE: Cliffline\n#+DESCRIPTION:  A Tiny Game \t\nbody\n", "A Tiny Game"},
        {"#+description: Keeps Its Case\n", "Keeps Its Case"},
        {"#+DESCRIPTION: first\n#+DESCRIPTION: second\n#+DESCRIPTION:   \n", "second"},
        {"#+DESCRIPTION:\n", m_defaults.summary},
        {" #+DESCRIPTION: indented\n", m_defaults.summary},
        {"#+DESCRIPTION no colon\n", m_defaults.summary},
        {"#+TITLE: x\r\n#+DESCRIPTION: Written on Windows \r\nbody\r\n", "Written on Windows"},
        {"#+DESCRIPTION: lone\rCR\n", "lone\rCR"},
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
    // Outside the data folder there is no game folder to stop at, so a count of folders ends the
    // walk.
    const QString top = scratchDir();
    // The start folder counts as the first visit: 6, 5, 4, 3, 2 and 1 make six, and top would be
    // the seventh.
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
    // A folder with the name of a licence file exists but cannot be read as one; the licence must
    // then stay at its default.
    QDir().mkpath(m_game + "/LICENSE");
    QDir().mkpath(m_game + "/top");
    writeFile(m_game + "/top/README.org", "#+DESCRIPTION: Readable\n");
    EXPECT_EQ(ProjectInspector::facts(m_game + "/top").summary, "Readable");
    // The start folder does not exist, and the folder above it holds just the LICENSE folder, so
    // there is still no licence to report.
    EXPECT_EQ(ProjectInspector::facts(m_game + "/missing").license, m_defaults.license);

    // The skip leaves the test body here, after the checks that do not depend on permissions have
    // run.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their permissions";
    writeFile(m_game + "/README.md", "#+DESCRIPTION: Top\n");
    // Without any permissions the folder cannot be searched, so its README.org is out of reach
    // although it still exists. If this call fails, the check below would mean nothing, hence the
    // ASSERT.
    ASSERT_TRUE(QFile::setPermissions(m_game + "/top", {}));
    EXPECT_EQ(ProjectInspector::facts(m_game + "/top").summary, "Top");
    // TearDown has to list and empty this folder, which needs the owner's rights back. The check
    // above is an EXPECT, so this line is reached even when it fails.
    QFile::setPermissions(m_game + "/top", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
