#include "testlib/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <unistd.h>

namespace TestSupport {

QString scratchDir()
{
    const QString path = QDir::tempPath() + QStringLiteral("/scratch-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(path);
    return path;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

QString writeScript(const QString &path, const QByteArray &body)
{
    writeFile(path, QByteArrayLiteral("#!/bin/sh\n") + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return path;
}

LockedFolder::LockedFolder(QString path)
    : m_path(std::move(path))
{
    m_locked = ::geteuid() == 0
        && QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) == 0;
}

LockedFolder::~LockedFolder()
{
    if (m_locked)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
}

QString fixturesDir()
{
    return QStringLiteral(LV_SOURCE_DIR "/tests/fixtures");
}

} // namespace TestSupport
