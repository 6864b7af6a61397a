// Faults found by the fuzz targets in fuzz/, one case per finding.
#include "project/ImportChecker.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// A res:// value with a leading slash ("res:///a.png") names a file below the
// project root, as sidecarTargets() has it; missingCount used to look it up
// from the file-system root instead.
TEST(FuzzRegression, SidecarValueWithLeadingSlashStaysInProject)
{
    const QString scratch = scratchDir();
    const QString project = scratch + "/project";
    const QString outside = writeFile(scratch + "/outside.stex", "not the project's");
    writeFile(project + "/a.png", "asset");

    struct Case
    {
        QByteArray value;
        int missing;
    };
    const Case cases[] = {
        {"res:///a.png", 0},                     // the project's own file
        {"res://" + outside.toUtf8(), 1},        // an absolute path is still below the project
        {"res:///" + outside.toUtf8(), 1},
    };
    for (const Case &c : cases) {
        const QByteArray sidecar = "[remap]\npath=\"" + c.value + "\"\n";
        writeFile(project + "/a.png.import", sidecar);
        EXPECT_EQ(ImportChecker::missingCount(project), c.missing) << c.value.constData();
        EXPECT_EQ(ImportChecker::sidecarTargets(QString::fromUtf8(sidecar), project),
                  QStringList{project + "/" + QString::fromUtf8(c.value.mid(6))});
    }
}

} // namespace
