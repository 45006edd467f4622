#pragma once

#include "CancellableWait.h"
#include "Downloader.h"
#include "PublishedCatalogue.h"
#include "SignedRelease.h"
#include "SoftwareUpdater.h"
#include "TransientRetry.h"

#include <Poco/Mutex.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/SharedPtr.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::updater {

/// The updater that fetches the update info and the packages with plain
/// GET requests from the HTTPS update folder.
class HttpSoftwareUpdater : public SoftwareUpdater
{
public:
    /// Bound to the update folder of this build and the Tidewell directory.
    HttpSoftwareUpdater();

    /// Bound to another update folder (its URL ends in "/") and directory;
    /// with publicKeys, the folder must be signed by one of them.
    HttpSoftwareUpdater(const std::string& tidewellDir, const std::string& updateFolderUrl,
                        std::vector<std::string> publicKeys = {});

    ~HttpSoftwareUpdater() override;

    /// Also stops the download in progress after its current chunk, cuts
    /// the connection of a request in progress, so that a server that
    /// stalls cannot hold the worker until the session's time-out, and
    /// ends a wait before another try at once.
    void cancel() override;

    /// How each file is tried again after a transient failure; for tests,
    /// which cannot wait as long as a user. Before run() or the check.
    void setRetryPolicy(const tw::util::RetryPolicy& policy) { retryPolicy = policy; }

protected:
    /// The catalogue with the files of the file list beside it, when the
    /// folder publishes one, each file tried again after a transient
    /// failure (TransientRetry). Throws the Poco::Exception of the transport,
    /// the TLS check, an answer other than 200 (404 for the list), a body
    /// cut short or too large, or a list that does not match the catalogue,
    /// after logging it at Debug.
    std::unique_ptr<UpdateInfo> readUpdateInfo(const std::string& fileName) override;

    /// Copies the answer's body into destinationPath, whatever its status
    /// but one that asks to be tried again, and returns its MD5; a transient
    /// failure is tried again (TransientRetry), the others and the last are
    /// logged at Debug and go no further.
    /// In a signed folder, "" for a package that the signature does not
    /// name with the SHA-256 and size of the bytes received.
    std::string downloadPackage(const std::string& packageName, const std::string& destinationPath) override;

    /// In a signed folder, whether the file is the package the signature
    /// names (its SHA-256 and size); always true otherwise.
    bool isVouchedFor(const std::string& packageName, const std::string& path) override;

private:
    class ConnectionInUse;

    bool isSigned() const { return !publicKeys.empty(); }
    SignedRelease vouchedRelease(const PublishedCatalogue& published) const;
    const SignedFile* signedPackage(const std::string& packageName) const;

    /// One try of downloadPackage. Throws the transient failures, among
    /// them a body that ended early, and any other error.
    std::string downloadOnce(const std::string& packageName, const std::string& destinationPath,
                             const SignedFile* vouched, tw::util::TransientRetry& retry);
    /// The tries of one file, each wait reported to the listener.
    tw::util::TransientRetry retryFor(const std::string& what);
    Poco::SharedPtr<tw::util::Downloader> startDownloader(std::istream& body, std::ostream& file,
                                                          tw::util::DownloaderCallback& callback);
    /// Makes the session of a request reachable by cancel(); null when done.
    void watchConnection(const Poco::SharedPtr<Poco::Net::HTTPClientSession>& session);

    std::string updateFolderUrl;
    std::vector<std::string> publicKeys;
    /// What the signature of the update info last read vouches for; set
    /// and read on the worker thread only.
    std::optional<SignedRelease> signedRelease;
    tw::util::RetryPolicy retryPolicy;
    /// Ended by cancel() on the main thread; waited on by the worker.
    tw::util::CancellableWait retryCancel;
    Poco::FastMutex downloaderMutex;
    Poco::SharedPtr<tw::util::Downloader> downloader;
    /// The session of the request in progress on the worker; empty between
    /// requests. Guarded by downloaderMutex.
    Poco::SharedPtr<Poco::Net::HTTPClientSession> connection;
};

} // namespace tw::updater
