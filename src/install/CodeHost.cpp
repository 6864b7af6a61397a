/*
 * Builds web addresses from a base read anew from the environment on each call; an unusable base
 * gives an empty URL, not an exception.
 */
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

QUrl url(const QString &path)
{
    const QUrl host(address(), QUrl::StrictMode);
    const QString scheme = host.scheme();
    if (!host.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || host.host().isEmpty())
        return {};
    // The address has no trailing slash, so path must begin with its own.
    const QUrl full(address() + path, QUrl::StrictMode);
    return full.isValid() ? full : QUrl();
}

} // namespace CodeHost
