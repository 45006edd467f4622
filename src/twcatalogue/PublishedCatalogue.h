#pragma once

#include "CancellableWait.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/SharedPtr.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tw::updater {

/// The texts an update folder publishes for the check: the catalogue, and
/// the file list beside it when the folder has one.
struct PublishedCatalogue
{
    /// The most of each that is read: a body that never ends stops there.
    static const std::size_t MAX_CATALOGUE_BYTES;
    static const std::size_t MAX_FILE_LIST_BYTES;

    std::string catalogue;
    /// Empty when the folder publishes no file list (its answer is 404).
    std::optional<std::string> fileList;
    /// The name the file list was asked for by: "twupdate.files", or
    /// "twupdate.files2" when the signature vouches for that one.
    std::string fileListName;
    /// The signed statement "twupdate.sig", when it was asked for.
    std::optional<std::string> signature;
};

/// Called with the session of each request before its answer is read, and
/// with null once it is done, so that another thread can cut it.
using SessionWatch = std::function<void(const Poco::SharedPtr<Poco::Net::HTTPClientSession>&)>;

/// Keeps a session known to the watch for as long as it is used.
class WatchedSession
{
public:
    WatchedSession(const SessionWatch& watch, const Poco::SharedPtr<Poco::Net::HTTPClientSession>& session)
        : watch(watch)
    {
        if (watch)
            watch(session);
    }

    ~WatchedSession()
    {
        if (watch)
            watch(nullptr);
    }

    WatchedSession(const WatchedSession&) = delete;
    WatchedSession& operator=(const WatchedSession&) = delete;

private:
    const SessionWatch& watch;
};

/// Runs attempt, the fetch of url, and may run it again after a transient
/// failure; rethrows the failure that ends the tries.
using FetchRetry = std::function<void(const std::string& url, const std::function<void()>& attempt)>;

/// Fetches the catalogue folderUrl + catalogueName, then the file list
/// beside it, each following the host's redirects (FollowedRequest, whose
/// RedirectRefusedException ends that file's tries). Each must come whole: a 200 answer whose body reaches its
/// Content-Length or ends with its last chunk, at most its maximum size. A
/// catalogue whose end only the connection's close told is taken only when
/// a file list follows, whose MD5 and size of it settle whether it is whole
/// (see UpdateInfo::read). Throws Poco::Net::HTTPException for an answer
/// other than 200 (for the file list, other than 200, or 404, 403 and 410,
/// which static hosts give for a missing object and which mean no list),
/// Poco::IOException for a body cut off or whose end cannot be told,
/// Poco::RangeException for one too large, and the network's and TLS
/// check's Poco::Exception.
/// withSignature: the signed statement is fetched first, and must come
/// whole with a 200 answer (a folder that should be signed and is not is
/// refused like one that cannot be read). When it vouches for
/// "twupdate.files2", that list is fetched in place of "twupdate.files";
/// whether the signature holds is for the caller to check.
/// retry: each file's fetch runs through it; an answer 429, 500, 502, 503
/// or 504 throws tw::util::HostBusyException there. Without it, each is
/// fetched once.
/// cancel, when given, ends a request in any of its steps (sendGetRequest).
PublishedCatalogue fetchPublishedCatalogue(const std::string& folderUrl, const std::string& catalogueName,
                                           const SessionWatch& watch = {}, bool withSignature = false,
                                           const FetchRetry& retry = {},
                                           const tw::util::CancellableWait* cancel = nullptr);

} // namespace tw::updater
