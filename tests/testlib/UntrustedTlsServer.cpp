/*
 * Serves TLS on the loopback address with a key and certificate made afresh by the openssl tool.
 * The constructor does all the work in order: make both files, load them into the server's
 * configuration, then listen. An early return on failure leaves ok() false, so a test checks that
 * before it asks for a url().
 */
#include "testlib/UntrustedTlsServer.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>

UntrustedTlsServer::UntrustedTlsServer(QObject *parent)
    : QObject(parent)
    , m_server(new QSslServer(this))
{
    // The folder and both files are deleted when the constructor returns; by then the key and
    // certificate have been read into memory.
    const QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // An elliptic-curve key is made in milliseconds; the name matches the address, so only the trust fails.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        qWarning("UntrustedTlsServer: openssl failed: %s", openssl.readAll().constData());
        return;
    }
    QFile keyFile(key);
    QFile certFile(cert);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        return;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    config.setLocalCertificate(QSslCertificate(certFile.readAll()));
    // The server asks clients for no certificate; the check under test is the client's own.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(config);
    // Listening is tried only once both the key and the certificate have parsed. Port 0 lets the
    // system pick a free port, so servers in parallel tests do not collide.
    m_ok = !config.privateKey().isNull() && !config.localCertificate().isNull() && m_server->listen(QHostAddress::LocalHost, 0);
}

UntrustedTlsServer::~UntrustedTlsServer() = default;

QUrl UntrustedTlsServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server->serverPort()) + path);
}
