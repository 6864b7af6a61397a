#include "install/CodeHost.h"

#include <QByteArray>

namespace CodeHost {

QString address()
{
    QString host = qEnvironmentVariableIsEmpty("LANTERNVALE_CODE_HOST")
        ? QStringLiteral("https://github.com")
        : qEnvironmentVariable("LANTERNVALE_CODE_HOST");
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host;
}

} // namespace CodeHost
