#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <optional>

// The proxy choice of command-line tools: http_proxy for http addresses,
// https_proxy for https ones, all_proxy for either (lower case first, then
// upper case), and no_proxy naming the hosts that go direct. Qt's own reading
// of these differs with the build (libproxy or not), so the session reads them itself.
namespace ProxyRules {

// The proxy the variables give for url, QNetworkProxy::NoProxy when no_proxy
// covers its host, or nothing when no proxy variable is set for its scheme (the
// desktop's settings then decide).
[[nodiscard]] std::optional<QNetworkProxy> fromEnvironment(const QUrl &url);

// True when a no_proxy value covers host (and port): "*" covers all; an entry
// covers its host name and every name below it ("example.org", ".example.org",
// "*.example.org"); "host:port" only that port; an address only itself, a
// subnet ("10.0.0.0/8") its addresses. Entries are separated by commas or blanks.
[[nodiscard]] bool isExcluded(const QString &noProxy, const QString &host, int port);

// "http://user:secret@proxy:3128", "proxy:3128" or "socks5://proxy", as a proxy;
// nothing when the value names no host.
[[nodiscard]] std::optional<QNetworkProxy> parse(const QString &value);

} // namespace ProxyRules
