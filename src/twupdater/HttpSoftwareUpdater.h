#pragma once

#include "CancellableWait.h"
#include "Downloader.h"
#include "FetchTransport.h"
#include "KeptDownload.h"
#include "PublishedCatalogue.h"
#include "RangeRequests.h"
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

    /// The same with several folders that publish one release, in order of
    /// preference: the first whose catalogue is taken serves the run.
    /// Throws Poco::InvalidArgumentException for none.
    HttpSoftwareUpdater(const std::string& tidewellDir, std::vector<std::string> updateFolderUrls,
                        std::vector<std::string> publicKeys);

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
    /// failure (TransientRetry). The folders are asked in turn until one
    /// gives a catalogue that is taken (whole, and in a signed folder
    /// vouched for and not older than the drive has seen); that folder then
    /// serves the packages. Throws, for the last folder, the Poco::Exception of the transport,
    /// the TLS check, an answer other than 200 (404 for the list), a body
    /// cut short or too large, or a list that does not match the catalogue,
    /// after logging it at Debug.
    std::unique_ptr<UpdateInfo> readUpdateInfo(const std::string& fileName) override;

    /// Fetches the package into destinationPath and returns its MD5. A
    /// download that stops part-way is kept (KeptDownload), and the next
    /// try, after a transient failure (TransientRetry) or in a later call,
    /// asks only for the rest, with Range and If-Range; the kept bytes are
    /// hashed first, so the digests cover the whole package. An answer
    /// other than 200 (or 206 for the rest) leaves no file, and so does a
    /// body that announces or brings more bytes than the catalogue's size
    /// (and the signed size): it is cut there, and the try fails. Errors
    /// are logged at Debug and go no further. In a signed folder, "" for a
    /// package that the signature does not name with the SHA-256 and size
    /// of the bytes received.
    std::string downloadPackage(const std::string& packageName, Poco::UInt64 packageSize,
                                const std::string& destinationPath) override;

    /// Reads the package's central directory from its end, then fetches
    /// the local records of the files and their side entries, one range per
    /// request, neighbours merged; a transient failure starts the excerpt
    /// again, within the file's tries. False (the package is then fetched
    /// whole) at any sign that ranges are not served as asked (a 200, a
    /// Content-Range other than asked, another ETag or Last-Modified), a
    /// directory that does not agree with the file list, a local record
    /// that does not agree with the directory, ranges that add up to more
    /// than half of the package, and any other error (std::bad_alloc
    /// included). In a signed folder the package must be signed with the
    /// size the catalogue gives.
    StreamResult streamPackage(const UpdateEntry& entry, StreamedUnpack& unpack) override;
    std::optional<bool> streamExcerpt(const UpdateEntry& entry, const ListedFiles& files,
                                      StreamedUnpack& unpack) override;
    bool downloadExcerpt(const UpdateEntry& entry, const ListedFiles& files, const std::string& excerptPath) override;

    bool continuedKeptBytes() const override { return continued; }

    /// In a signed folder, whether the file is the package the signature
    /// names (its SHA-256 and size); always true otherwise.
    bool isVouchedFor(const std::string& packageName, const std::string& path) override;
    /// In a signed folder the signature's digest of the package; nothing
    /// for a package it does not name.
    std::optional<std::string> signedSha256(const std::string& packageName) const override;

private:
    bool isSigned() const { return !publicKeys.empty(); }
    SignedRelease vouchedRelease(const PublishedCatalogue& published) const;
    bool mayFetchApart(const UpdateEntry& entry) const;
    const SignedFile* signedPackage(const std::string& packageName) const;
    std::unique_ptr<UpdateInfo> readUpdateInfoFrom(const std::string& folder, const std::string& fileName);
    /// What a fetch needs of this updater: its cancel, its watch of each
    /// request, and downloaders that a cancel stops.
    FetchTransport transport();
    /// The tries of one file, each wait reported to the listener.
    tw::util::TransientRetry retryFor(const std::string& what);
    Poco::SharedPtr<tw::util::Downloader> startDownloader(std::istream& body, std::ostream& file,
                                                          tw::util::DownloaderCallback& callback);
    /// Tells watchConnection of each request's session.
    SessionWatch connectionWatch();
    /// Makes the session of a request reachable by cancel(); null when done.
    void watchConnection(const Poco::SharedPtr<Poco::Net::HTTPClientSession>& session);

    std::vector<std::string> updateFolderUrls;
    /// The folder whose catalogue was taken, which serves the packages; the
    /// first before any is. The worker's.
    std::string updateFolderUrl;
    std::vector<std::string> publicKeys;
    /// What the signature of the update info last read vouches for; set
    /// and read on the worker thread only.
    std::optional<SignedRelease> signedRelease;
    /// Whether the last package download continued kept bytes; the worker's.
    bool continued = false;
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
