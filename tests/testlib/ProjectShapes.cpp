/*
 * Builds small Godot 3 projects on disk from a Shape and can zip the result. One routine lays down
 * a single project; write() calls it for the main project and again for an inner one, then adds
 * import output and the repository's own files. The order matters: the import walk recognises an
 * inner project by its project.godot, which must be there by then. Text passes through one
 * line-end conversion, exactly once.
 */
#include "testlib/ProjectShapes.h"

#include "testlib/TestKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace ProjectShapes {

namespace {

// A real 2×2 RGBA PNG, so the real engine imports it.
const QByteArray png = QByteArray::fromRawData(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x06\x00"
    "\x00\x00\x72\xb6\x0d\x24\x00\x00\x00\x15\x49\x44\x41\x54\x78\x9c\x63\xf8\xdf\xc0\xf0\x1f\x84\x19\x18\x1a\xfe"
    "\xff\x07\x61\x00\x56\xce\x09\xf9\x2f\x97\x69\x68\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    78);

// text is taken by value, so the caller's bytes stay as they are. The input must have bare LF
// ends: a CR LF would come out as CR CR LF.
QByteArray lineEnds(QByteArray text, bool crlf)
{
    return crlf ? text.replace("\n", "\r\n") : text;
}

void writeText(const QString &path, const QByteArray &text, bool crlf)
{
    TestSupport::writeFile(path, lineEnds(text, crlf));
}

void writeOneProject(const QString &project, const Shape &shape)
{
    // No conversion here, because projectFile() has already applied shape.crlf.
    writeText(project + QStringLiteral("/project.godot"), projectFile(shape), false);
    if (shape.mainScript.isEmpty()) {
        writeText(project + QStringLiteral("/Main.tscn"), "[gd_scene format=2]\n\n[node name=\"Main\" type=\"Node2D\"]\n",
                  shape.crlf);
    } else {
        writeText(project + QStringLiteral("/Main.gd"), shape.mainScript, shape.crlf);
        writeText(project + QStringLiteral("/Main.tscn"),
                  "[gd_scene load_steps=2 format=2]\n\n[ext_resource path=\"res://Main.gd\" type=\"Script\" id=1]\n\n"
                  "[node name=\"Main\" type=\"Node2D\"]\nscript = ExtResource( 1 )\n",
                  shape.crlf);
    }
    // Numbers start at 0, so assets = 2 gives sprite0.png and sprite1.png; with 0 there is no
    // assets folder at all.
    for (int i = 0; i < shape.assets; ++i)
        TestSupport::writeFile(project + QStringLiteral("/assets/sprite%1.png").arg(i), png);
}

} // namespace

QByteArray projectFile(const Shape &shape)
{
    QByteArray text = "; Engine configuration file.\n; It's best edited using the editor UI and not directly.\n\n"
                      "config_version="
        + QByteArray::number(shape.configVersion) + "\n\n[application]\n\n";
    // The backslash is replaced first, or the one added before a quote would be doubled: a"b
    // becomes a\"b. A name that is set but empty still writes its line.
    if (shape.name)
        // Escaped as the editor writes a string: only the backslash and the quote.
        text += "config/name=\"" + shape.name->toUtf8().replace('\\', "\\\\").replace('"', "\\\"") + "\"\n";
    text += "run/main_scene=\"res://Main.tscn\"\n";
    // These go in before the [rendering] header, since a key belongs to the section header above
    // it.
    for (const QString &line : shape.applicationLines)
        text += line.toUtf8() + '\n';
    text += "\n[rendering]\n\nquality/driver/driver_name=\"GLES2\"\n";
    return lineEnds(text, shape.crlf);
}

QString write(const QString &folder, const Shape &shape)
{
    const QString project = shape.nestedIn.isEmpty() ? folder : folder + u'/' + shape.nestedIn;
    QDir().mkpath(project);
    writeOneProject(project, shape);
    if (!shape.innerProject.isEmpty()) {
        // The copy keeps line ends, assets and main script. Nesting, licence, readme and import
        // output are not handled by writeOneProject(), so the inner project gets none of them.
        Shape inner = shape;
        inner.name = QStringLiteral("Inner Demo");
        writeOneProject(project + u'/' + shape.innerProject, inner);
    }
    if (shape.imported)
        writeImported(project);
    // The repository's own files sit at the top, above a nested project.
    if (shape.copyrightFirst)
        writeText(folder + QStringLiteral("/LICENSE.md"), copyrightFirstLicense, shape.crlf);
    else
        writeText(folder + QStringLiteral("/LICENSE"), "MIT License\n\nCopyright (c) 2019 Shape Makers\n", shape.crlf);
    if (shape.readme)
        writeText(folder + QStringLiteral("/README.md"),
                  "# Shape Demo\n\n#+DESCRIPTION: A small demo in a real-world shape.\n", shape.crlf);
    return project;
}

// Walks the tree with a list of folders still to visit instead of recursion. The project's own
// folder is never tested for project.godot, only the folders below it are, so the walk does not
// stop at its own root.
void writeImported(const QString &project)
{
    QDir().mkpath(project + QStringLiteral("/.import"));
    QStringList pending{project};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        // Without QDir::Hidden the .import folder is not listed, so the walk never enters its own
        // output.
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            if (entry.isDir()) {
                if (!QFileInfo::exists(entry.filePath() + QStringLiteral("/project.godot")))
                    pending.append(entry.filePath());
                continue;
            }
            // Only the last part of the name counts, so a sidecar such as sprite0.png.import is
            // passed over if this runs again.
            if (entry.suffix() != u"png")
                continue;
            const QString stex = entry.fileName() + QStringLiteral("-0.stex");
            TestSupport::writeFile(entry.filePath() + QStringLiteral(".import"),
                                   "[remap]\n\nimporter=\"texture\"\ntype=\"StreamTexture\"\npath=\"res://.import/"
                                       + stex.toUtf8() + "\"\n");
            TestSupport::writeFile(project + QStringLiteral("/.import/") + stex, "GDST");
        }
    }
}

// Moves folder into an empty staging place under the name top, zips from there and moves it back,
// so archive entries start with top/. Nothing may use folder meanwhile, and it must be on the same
// file system as the temporary folder, because a directory rename cannot cross over.
QByteArray zipped(const QString &folder, const QString &top)
{
    const QString staging = TestSupport::scratchDir();
    if (!QDir().rename(folder, staging + u'/' + top))
        qFatal("cannot move %s aside to zip it", qPrintable(folder));
    const QString zipPath = TestSupport::scratchDir() + QStringLiteral("/archive.zip");
    const QByteArray bytes = TestSupport::zipFolder(staging, zipPath, top);
    QDir().rename(staging + u'/' + top, folder);
    QDir(staging).removeRecursively();
    QDir(QFileInfo(zipPath).absolutePath()).removeRecursively();
    return bytes;
}

} // namespace ProjectShapes
