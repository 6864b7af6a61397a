#include "install/NetworkSession.h"

#include "install/InstallTexts.h"
#include "install/NetworkError.h"
#include "install/ProxyRules.h"
#include "support/AppError.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// The variables first, read at each request; without them the desktop's settings.
class SessionProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        if (const std::optional<QNetworkProxy> proxy = ProxyRules::fromEnvironment(query.url()))
            return {*proxy};
        return systemProxyForQuery(query);
    }
};

// Errors that Qt derives from the HTTP status itself rather than from the transfer.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Failures of the connection itself (refused, host not found, TLS, proxy): the
// last request got no answer, whatever status an earlier redirect left behind.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

} // namespace

NetworkSession::NetworkSession(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
    m_manager->setCache(nullptr);
    m_manager->setProxyFactory(new SessionProxyFactory); // the manager owns it
}

NetworkSession::~NetworkSession() = default;

QNetworkReply *NetworkSession::get(const QUrl &url)
{
    QNetworkRequest request(url);
    // Qt's own guard against compressed bombs stalls the reply in this Qt version;
    // the callers' size limits count the inflated bytes instead.
    request.setDecompressedSafetyCheckThreshold(-1);
    return m_manager->get(request);
}

void NetworkSession::checkFinished(const QNetworkReply &reply, const std::function<QString(int)> &statusFailure, qint64 bodyBytes)
{
    const QNetworkReply::NetworkError error = reply.error();
    // After a followed redirect the reply keeps the redirect's status; only a final answer's counts.
    const QVariant status = isTransportError(error) ? QVariant() : reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect without a place to go is a final answer like any other status.
    const bool redirectNowhere = status.isValid() && status.toInt() >= 300 && status.toInt() < 400 && reply.rawHeader("Location").isEmpty();
    if (status.isValid() && status.toInt() != 200 && (error == QNetworkReply::NoError || isStatusError(error) || redirectNowhere))
        throw AppError(statusFailure(status.toInt()));
    if (error != QNetworkReply::NoError)
        throw NetworkError(error, reply.errorString());
    if (bodyBytes < 0)
        return;
    // Qt now and then ends a reply whose connection closed early as a success; the
    // announced length tells. Only a short body counts: after redirects Qt can still
    // show the redirect's length (often 0), and a compressed body has another length.
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (length.isValid() && (encoding.isEmpty() || encoding == "identity") && bodyBytes < length.toLongLong())
        throw NetworkError(QNetworkReply::RemoteHostClosedError,
                           InstallTexts::closedEarly(bodyBytes, length.toLongLong()));
}
