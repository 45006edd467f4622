#include "FollowedRequest.h"

#include "GetRequest.h"
#include "Logging.h"

#include <Poco/String.h>

#include <algorithm>

namespace tw::util {

POCO_IMPLEMENT_EXCEPTION(RedirectRefusedException, Poco::Net::HTTPException, "Redirect not followed")

namespace {

/// The address without its fragment, which never goes to a host: two
/// Locations that differ only there lead to the same request.
std::string requestKey(const Poco::URI& uri)
{
    Poco::URI key(uri);
    key.setFragment("");
    return key.toString();
}

} // namespace

bool FollowedRequest::isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

FollowedRequest::FollowedRequest(const Poco::URI& uri, const Poco::Net::NameValueCollection& headers, Watch watch,
                                 const CancellableWait* cancel)
    : watch(std::move(watch)), cancel(cancel), where(uri)
{
    try {
        std::vector<std::string> seen{requestKey(where)};
        send(headers);
        while (isRedirect(answer->getStatus()) && answer->has("Location")) {
            const Poco::URI next = nextHop(seen);
            TW_LOG(Poco::Message::PRIO_DEBUG, "Redirected (HTTP %d) from %s to %s",
                   static_cast<int>(answer->getStatus()), where.toString(), next.toString());
            seen.push_back(requestKey(next));
            where = next;
            ++followed;
            send(headers);
        }
    } catch (...) {
        // No destructor runs for a request that never was: the watch lets
        // go of the hop here.
        if (this->watch)
            this->watch(nullptr);
        throw;
    }
}

FollowedRequest::~FollowedRequest()
{
    if (watch)
        watch(nullptr);
}

void FollowedRequest::send(const Poco::Net::NameValueCollection& headers)
{
    // The hop before is done with: its connection goes with its session.
    current = sendGetRequest(where, headers, cancel);
    if (watch)
        watch(current);
    answer = std::make_unique<Poco::Net::HTTPResponse>();
    answerBody = &current->receiveResponse(*answer);
}

/// Where the answer in hand points, resolved against the address that gave
/// it as RFC 3986 says, held to the rules of which redirects are followed.
Poco::URI FollowedRequest::nextHop(const std::vector<std::string>& seen) const
{
    const std::string location = answer->get("Location");
    Poco::URI next(where);
    next.resolve(location);
    // Nothing is ever asked over plain HTTP, where anyone on the way could
    // answer in the host's place.
    if (Poco::toLower(next.getScheme()) != "https")
        throw RedirectRefusedException("A redirect to another scheme than https", location);
    if (next.getHost().empty())
        throw RedirectRefusedException("A redirect without a host", location);
    if (std::find(seen.begin(), seen.end(), requestKey(next)) != seen.end())
        throw RedirectRefusedException("A redirect loop", where.toString() + " leads back to " + location);
    if (followed == MOST_HOPS)
        throw RedirectRefusedException("More redirects than " + std::to_string(MOST_HOPS), location);
    return next;
}

} // namespace tw::util
