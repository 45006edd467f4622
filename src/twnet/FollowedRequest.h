#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/NetException.h>
#include <Poco/SharedPtr.h>
#include <Poco/URI.h>

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace tw::util {

class CancellableWait;

/// A redirect that is not followed: to another scheme than https, back to
/// an address met before, or one hop more than the most. Final for the
/// request that met it: another try meets the same.
POCO_DECLARE_EXCEPTION(, RedirectRefusedException, Poco::Net::HTTPException)

/// A GET that follows the host's redirects (301, 302, 303, 307, 308), as
/// static hosts send them when a file moved or lives on a download server
/// of theirs. Each hop is a request of its own (sendGetRequest): to another
/// host it goes through that host's proxy, and its certificate is checked
/// against that host's name. The headers given go with every hop.
class FollowedRequest
{
public:
    /// Told of each hop's session before its answer is read, and with null
    /// once the request is done, so that another thread can cut it.
    using Watch = std::function<void(const Poco::SharedPtr<Poco::Net::HTTPClientSession>&)>;

    /// The most redirects one request follows.
    static const int MOST_HOPS = 5;

    /// Sends the request and follows redirects until an answer that is no
    /// redirect, or one without a Location, which is then the answer. A
    /// cancel (when given; it must outlive the request) ends every hop as
    /// it ends one request (sendGetRequest).
    /// Throws RedirectRefusedException for a Location that is not https, a
    /// loop or a sixth hop; Poco::SyntaxException for a Location that is
    /// no URI reference; and what sendGetRequest and receiveResponse throw.
    explicit FollowedRequest(const Poco::URI& uri, const Poco::Net::NameValueCollection& headers = {},
                             Watch watch = {}, const CancellableWait* cancel = nullptr);
    ~FollowedRequest();

    FollowedRequest(const FollowedRequest&) = delete;
    FollowedRequest& operator=(const FollowedRequest&) = delete;

    const Poco::Net::HTTPResponse& response() const { return *answer; }
    std::istream& body() { return *answerBody; }
    Poco::Net::HTTPClientSession& session() { return *current; }
    /// The address that gave the answer: the one asked for, or where the
    /// last redirect led.
    const Poco::URI& finalUri() const { return where; }
    int hops() const { return followed; }

    /// Whether status asks the client to ask again elsewhere.
    static bool isRedirect(int status);

private:
    void send(const Poco::Net::NameValueCollection& headers);
    Poco::URI nextHop(const std::vector<std::string>& seen) const;

    Watch watch;
    const CancellableWait* cancel;
    Poco::URI where;
    int followed = 0;
    Poco::SharedPtr<Poco::Net::HTTPClientSession> current;
    std::unique_ptr<Poco::Net::HTTPResponse> answer;
    std::istream* answerBody = nullptr;
};

} // namespace tw::util
