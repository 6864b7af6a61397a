#include "install/ProxyRules.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace ProxyRules {

namespace {

QString variable(const char *lower, const char *upper)
{
    const QString value = qEnvironmentVariable(lower).trimmed();
    return value.isEmpty() ? qEnvironmentVariable(upper).trimmed() : value;
}

// "[::1]" and "::1" are the same address; host names compare without a trailing dot.
QString plainHost(QString host)
{
    host = host.trimmed().toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

bool covers(QString entry, const QString &host, int port)
{
    entry = entry.trimmed().toLower();
    if (entry.isEmpty())
        return false;
    if (entry == QLatin1String("*"))
        return true;

    const QHostAddress hostAddress(host);
    // A subnet, "10.0.0.0/8" or "fd00::/8".
    if (entry.contains(QLatin1Char('/'))) {
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
        return !hostAddress.isNull() && !subnet.first.isNull() && hostAddress.isInSubnet(subnet);
    }

    // An optional port: "host:8080", "[::1]:8080"; a bare IPv6 address has colons of its own.
    int entryPort = -1;
    if (const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\[[^\\]]*\\]|[^:]*):(\\d+)$")).match(entry); m.hasMatch()) {
        entry = m.captured(1);
        entryPort = m.captured(2).toInt();
    }
    if (entryPort >= 0 && entryPort != port)
        return false;

    entry = plainHost(entry);
    if (const QHostAddress entryAddress(entry); !entryAddress.isNull())
        return !hostAddress.isNull() && entryAddress.isEqual(hostAddress, QHostAddress::TolerantConversion);
    if (entry.startsWith(QLatin1String("*.")))
        entry = entry.mid(2);
    else if (entry.startsWith(QLatin1Char('.')))
        entry = entry.mid(1);
    if (entry.isEmpty())
        return false;
    return host == entry || host.endsWith(QLatin1Char('.') + entry);
}

} // namespace

bool isExcluded(const QString &noProxy, const QString &host, int port)
{
    const QString name = plainHost(host);
    const QStringList entries = noProxy.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    return std::any_of(entries.begin(), entries.end(), [&](const QString &entry) { return covers(entry, name, port); });
}

std::optional<QNetworkProxy> parse(const QString &value)
{
    QString text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (!text.contains(QLatin1String("://")))
        text.prepend(QStringLiteral("http://"));
    const QUrl url(text);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    if (scheme.startsWith(QLatin1String("socks")))
        type = QNetworkProxy::Socks5Proxy;
    else if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    // 1080 is what curl assumes when a proxy names no port.
    QNetworkProxy proxy(type, url.host(), static_cast<quint16>(url.port(1080)), url.userName(), url.password());
    // "socks5h" asks the proxy to look the name up; plain "socks5" looks it up here.
    if (scheme == QLatin1String("socks5"))
        proxy.setCapabilities(proxy.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
    return proxy;
}

std::optional<QNetworkProxy> fromEnvironment(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    QString value;
    if (scheme == QLatin1String("http"))
        value = variable("http_proxy", "HTTP_PROXY");
    else if (scheme == QLatin1String("https"))
        value = variable("https_proxy", "HTTPS_PROXY");
    if (value.isEmpty())
        value = variable("all_proxy", "ALL_PROXY");
    if (value.isEmpty())
        return std::nullopt;
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    if (isExcluded(variable("no_proxy", "NO_PROXY"), url.host(), port))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    // A value that names no proxy leaves the choice to the desktop, as if it were unset.
    return parse(value);
}

} // namespace ProxyRules
