#include "GetRequest.h"

#include "ClientTls.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>

namespace tw::util {

namespace {

Poco::SharedPtr<Poco::Net::HTTPClientSession> openSession(const Poco::URI& uri)
{
    if (uri.getScheme() == "https")
        return new Poco::Net::HTTPSClientSession(uri.getHost(), uri.getPort(), ClientTls::createContext());
    return new Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort());
}

/// The URI's path, percent-encoded again where it must be, without query or
/// fragment.
std::string requestTarget(const Poco::URI& uri)
{
    Poco::URI pathOnly;
    pathOnly.setPath(uri.getPath().empty() ? "/" : uri.getPath());
    return pathOnly.getPathEtc();
}

} // namespace

Poco::SharedPtr<Poco::Net::HTTPClientSession> sendGetRequest(const Poco::URI& uri,
                                                              const Poco::Net::NameValueCollection& headers)
{
    Poco::SharedPtr<Poco::Net::HTTPClientSession> session = openSession(uri);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, requestTarget(uri),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(uri.getHost());
    for (const auto& [name, value] : headers)
        request.set(name, value);
    session->sendRequest(request);
    // Only the path went out; no answer is read from a server that showed
    // no certificate.
    if (uri.getScheme() == "https")
        ClientTls::requirePeerCertificate(session->socket());
    return session;
}

} // namespace tw::util
