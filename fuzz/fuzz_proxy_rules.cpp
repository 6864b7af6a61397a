// Fuzzes ProxyRules, which reads the proxy variables of the environment. The
// input's lines are: the address asked for, then the values of http_proxy,
// HTTP_PROXY, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, no_proxy and
// NO_PROXY (a missing line leaves that variable unset; the environment holds no
// NUL, so a value ends at one).
#include "FuzzSupport.h"

#include "install/ProxyRules.h"

#include <QHostAddress>

#include <optional>

using namespace FuzzSupport;

namespace {

const char *const names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

QString describe(const std::optional<QNetworkProxy> &proxy)
{
    if (!proxy)
        return QStringLiteral("nothing");
    return QStringLiteral("type %1 host [%2] port %3 user [%4]")
        .arg(static_cast<int>(proxy->type()))
        .arg(proxy->hostName())
        .arg(proxy->port())
        .arg(proxy->user());
}

// Labels of ASCII letters, digits and hyphens joined by single dots.
bool isAsciiName(const QString &host)
{
    for (const QString &label : host.split(u'.')) {
        if (label.isEmpty())
            return false;
        for (const QChar c : label) {
            if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'))
                return false;
        }
    }
    return true;
}

// The documented choice, read with a reader of its own: the lower-case
// variable first, an empty or blank one counting as unset.
QString chosen(const std::optional<QString> (&values)[8], int lower)
{
    for (const int i : {lower, lower + 1}) {
        if (values[i] && !values[i]->trimmed().isEmpty())
            return values[i]->trimmed();
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> lines = QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)).split('\n');
    const QUrl url(QString::fromUtf8(lines.value(0)));
    std::optional<QString> values[8];
    for (int i = 0; i < 8; ++i) {
        if (i + 1 >= lines.size()) {
            qunsetenv(names[i]);
            continue;
        }
        QByteArray value = lines[i + 1];
        if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
            value.truncate(nul);
        qputenv(names[i], value);
        values[i] = qEnvironmentVariable(names[i]);
    }

    const QString scheme = url.scheme().toLower();
    QString value;
    if (scheme == u"http")
        value = chosen(values, 0);
    else if (scheme == u"https")
        value = chosen(values, 2);
    if (value.isEmpty())
        value = chosen(values, 4);
    const QString noProxy = chosen(values, 6);
    const int port = url.port(scheme == u"https" ? 443 : 80);

    const std::optional<QNetworkProxy> proxy = ProxyRules::fromEnvironment(url);
    if (value.isEmpty()) {
        LV_FUZZ_CHECK(!proxy, describe(proxy));
    } else if (ProxyRules::isExcluded(noProxy, url.host(), port)) {
        LV_FUZZ_CHECK(proxy && proxy->type() == QNetworkProxy::NoProxy, describe(proxy));
    } else {
        LV_FUZZ_CHECK(proxy == ProxyRules::parse(value), describe(proxy) + QStringLiteral(" for [%1]").arg(value));
    }

    // A proxy value names a host and is HTTP or SOCKS.
    for (const std::optional<QString> &raw : values) {
        if (!raw)
            continue;
        if (const std::optional<QNetworkProxy> parsed = ProxyRules::parse(*raw)) {
            LV_FUZZ_CHECK(!parsed->hostName().isEmpty(), describe(parsed));
            LV_FUZZ_CHECK(parsed->type() == QNetworkProxy::HttpProxy || parsed->type() == QNetworkProxy::Socks5Proxy, describe(parsed));
        }
    }

    // no_proxy: "*" covers every host, another entry never takes coverage away,
    // commas and blanks separate alike, and names compare without regard to case.
    const QString host = url.host();
    const bool excluded = ProxyRules::isExcluded(noProxy, host, port);
    LV_FUZZ_CHECK(ProxyRules::isExcluded(noProxy + QStringLiteral(",*"), host, port), noProxy);
    LV_FUZZ_CHECK(!excluded || ProxyRules::isExcluded(noProxy + QStringLiteral(" example.org"), host, port), noProxy);
    QString spaced = noProxy;
    spaced.replace(u',', u' ');
    LV_FUZZ_CHECK(ProxyRules::isExcluded(spaced, host, port) == excluded, noProxy + QStringLiteral(" / ") + host);
    QString upper;
    for (const QChar c : host)
        upper.append(c >= u'a' && c <= u'z' ? QChar(c.unicode() - 32) : c);
    LV_FUZZ_CHECK(ProxyRules::isExcluded(noProxy, upper, port) == excluded, noProxy + QStringLiteral(" / ") + host);
    // A plain name covers itself and the names below it, at any port.
    if (isAsciiName(host) && QHostAddress(host).isNull()) {
        LV_FUZZ_CHECK(ProxyRules::isExcluded(host, host, port), host);
        LV_FUZZ_CHECK(ProxyRules::isExcluded(QStringLiteral(".") + host, QStringLiteral("cdn.") + host, port), host);
    }
    return 0;
}
