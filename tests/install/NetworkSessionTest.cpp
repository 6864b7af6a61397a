#include "install/FileDownloader.h"
#include "install/NetworkSession.h"
#include "install/ProxyRules.h"

#include "testlib/TestHttpServer.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

const char *const proxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Each test starts and ends without proxy variables, whatever the machine has set.
class ProxyTest : public ::testing::Test
{
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        for (const char *name : proxyVariables)
            qunsetenv(name);
    }

    TestHttpServer server;
    TestHttpServer proxy;
    NetworkSession session;
    QString folder = TestSupport::scratchDir();
};

TEST_F(ProxyTest, DownloadsGoThroughTheProxyUnlessNoProxyCoversTheHost)
{
    const QByteArray body(300 * 1024, 'x');
    server.serve(QStringLiteral("/game.zip"), TestHttpServer::Response::withBody(body));
    const QUrl url = server.url(QStringLiteral("/game.zip"));
    const QString port = QString::number(server.port());
    struct Row
    {
        const char *name;
        QList<QPair<const char *, QString>> variables;
        bool proxied;
    };
    const QList<Row> rows = {
        {"no variable: the desktop's settings, direct here", {}, false},
        {"http_proxy", {{"http_proxy", proxy.address()}}, true},
        {"HTTP_PROXY without a scheme", {{"HTTP_PROXY", proxy.address().mid(7)}}, true},
        {"all_proxy", {{"all_proxy", proxy.address()}}, true},
        {"https_proxy is not for http", {{"https_proxy", proxy.address()}}, false},
        {"no_proxy names the host", {{"http_proxy", proxy.address()}, {"no_proxy", QStringLiteral("example.org, 127.0.0.1")}}, false},
        {"NO_PROXY with the port", {{"http_proxy", proxy.address()}, {"NO_PROXY", QStringLiteral("127.0.0.1:") + port}}, false},
        {"no_proxy with another port", {{"http_proxy", proxy.address()}, {"no_proxy", QStringLiteral("127.0.0.1:1")}}, true},
        {"no_proxy as a subnet", {{"http_proxy", proxy.address()}, {"no_proxy", QStringLiteral("127.0.0.0/8")}}, false},
        {"no_proxy for all", {{"http_proxy", proxy.address()}, {"no_proxy", QStringLiteral("*")}}, false},
        {"no_proxy for other hosts", {{"http_proxy", proxy.address()}, {"no_proxy", QStringLiteral("localhost,.example.org")}}, true},
        // The lower-case name wins when both are set; nothing listens on port 9.
        {"http_proxy before HTTP_PROXY", {{"HTTP_PROXY", QStringLiteral("http://127.0.0.1:9")}, {"http_proxy", proxy.address()}}, true},
        {"no_proxy before NO_PROXY",
         {{"http_proxy", proxy.address()}, {"NO_PROXY", QStringLiteral("127.0.0.1")}, {"no_proxy", QStringLiteral("example.org")}},
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        clear();
        for (const auto &[name, value] : row.variables)
            qputenv(name, value.toUtf8());
        const int proxiedBefore = static_cast<int>(proxy.proxiedRequests().size());
        const int servedBefore = server.requestCount(QStringLiteral("/game.zip"));
        FileDownloader downloader(session, [](const DownloadProgress &) {});

        const QString saved = TestSupport::run(downloader.start(url, folder));

        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), body);
        EXPECT_EQ(server.requestCount(QStringLiteral("/game.zip")), servedBefore + 1);
        const QList<QUrl> seen = proxy.proxiedRequests().mid(proxiedBefore);
        EXPECT_EQ(seen, row.proxied ? QList<QUrl>{url} : QList<QUrl>{});
    }
}

TEST(ProxyRulesTest, NoProxyEntries)
{
    struct Row
    {
        const char *noProxy;
        const char *host;
        int port;
        bool excluded;
    };
    for (const Row &row : {
             Row{"", "example.org", 80, false},
             Row{"*", "example.org", 80, true},
             Row{"example.org", "example.org", 80, true},
             Row{"example.org", "EXAMPLE.org.", 80, true},
             Row{"example.org", "cdn.example.org", 443, true},
             Row{".example.org", "cdn.example.org", 443, true},
             Row{"*.example.org", "cdn.example.org", 443, true},
             Row{"example.org", "badexample.org", 80, false},
             Row{"example.org", "example.org.evil", 80, false},
             Row{"example.org:8080", "example.org", 80, false},
             Row{"example.org:8080", "example.org", 8080, true},
             Row{"a.test  b.test,c.test", "b.test", 80, true},
             Row{"10.0.0.0/8", "10.1.2.3", 80, true},
             Row{"10.0.0.0/8", "11.1.2.3", 80, false},
             Row{"10.0.0.0/8", "ten.example", 80, false},
             Row{"::1", "[::1]", 80, true},
             Row{"[::1]:8080", "::1", 8080, true},
             Row{"127.0.0.1", "127.0.0.10", 80, false},
         }) {
        EXPECT_EQ(ProxyRules::isExcluded(QString::fromLatin1(row.noProxy), QString::fromLatin1(row.host), row.port), row.excluded)
            << row.noProxy << " / " << row.host << ":" << row.port;
    }
}

TEST(ProxyRulesTest, ProxyValues)
{
    const std::optional<QNetworkProxy> full = ProxyRules::parse(QStringLiteral("http://ann:s%40cret@proxy.example:3128/"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(full->hostName(), QStringLiteral("proxy.example"));
    EXPECT_EQ(full->port(), 3128);
    EXPECT_EQ(full->user(), QStringLiteral("ann"));
    EXPECT_EQ(full->password(), QStringLiteral("s@cret"));

    const std::optional<QNetworkProxy> bare = ProxyRules::parse(QStringLiteral("proxy.example"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->port(), 1080);

    const std::optional<QNetworkProxy> socks = ProxyRules::parse(QStringLiteral("socks5h://proxy.example:1081"));
    ASSERT_TRUE(socks);
    EXPECT_EQ(socks->type(), QNetworkProxy::Socks5Proxy);

    // socks5h leaves the name to the proxy; socks5 looks it up here first.
    EXPECT_TRUE(socks->capabilities() & QNetworkProxy::HostNameLookupCapability);
    const std::optional<QNetworkProxy> socksHere = ProxyRules::parse(QStringLiteral("socks5://proxy.example:1081"));
    ASSERT_TRUE(socksHere);
    EXPECT_EQ(socksHere->type(), QNetworkProxy::Socks5Proxy);
    EXPECT_FALSE(socksHere->capabilities() & QNetworkProxy::HostNameLookupCapability);

    EXPECT_FALSE(ProxyRules::parse(QString()));
    EXPECT_FALSE(ProxyRules::parse(QStringLiteral("ftp://proxy.example")));
    EXPECT_FALSE(ProxyRules::parse(QStringLiteral("http://")));
}

// An address without a port is matched against no_proxy with its scheme's port.
TEST_F(ProxyTest, NoProxyPortsOfAddressesWithoutOne)
{
    struct Row
    {
        const char *url;
        const char *noProxy;
        bool direct;
    };
    qputenv("http_proxy", "http://proxy.example:3128");
    qputenv("https_proxy", "http://proxy.example:3128");
    for (const Row &row : {
             Row{"https://example.org/a.zip", "example.org:443", true},
             Row{"https://example.org/a.zip", "example.org:80", false},
             Row{"http://example.org/a.zip", "example.org:80", true},
             Row{"http://example.org/a.zip", "example.org:443", false},
             Row{"https://example.org:8443/a.zip", "example.org:8443", true},
         }) {
        qputenv("no_proxy", row.noProxy);
        const std::optional<QNetworkProxy> chosen = ProxyRules::fromEnvironment(QUrl(QString::fromLatin1(row.url)));
        ASSERT_TRUE(chosen) << row.url;
        EXPECT_EQ(chosen->type() == QNetworkProxy::NoProxy, row.direct) << row.url << " / " << row.noProxy;
    }
}

} // namespace
