#pragma once

#include "DownloaderCallback.h"
#include "FetchTransport.h"
#include "KeptDownload.h"
#include "SignedRelease.h"

#include <Poco/Types.h>

#include <optional>
#include <string>

namespace tw::util {
class TransientRetry;
}

namespace tw::updater {

/// Passes a package's chunks on as progress and tells the retry how far the
/// file came. The bar counts the package's bytes on the drive: a try that
/// continues kept bytes starts where they end (bytes kept by an earlier
/// run count at once), and one that starts over takes back what it had.
class PackageProgress : public tw::util::DownloaderCallback
{
public:
    PackageProgress(tw::util::DownloaderCallback& progress, tw::util::TransientRetry& retry);

    /// Before a try's first byte: the file holds kept bytes.
    void startAt(Poco::Int64 kept);

    void onBytesDownloaded(int bytes) override;

    /// The bytes of the try so far.
    Poco::Int64 tryBytes() const { return received; }

private:
    tw::util::DownloaderCallback& progress;
    tw::util::TransientRetry& retry;
    Poco::Int64 onDrive = 0;
    Poco::Int64 received = 0;
};

/// A package fetched whole into its kept download (KeptDownload): each try
/// asks only for what is not kept yet, with Range and If-Range, and the
/// kept bytes are hashed first, so the digests cover the whole package.
/// The host never decides how much lands on the drive: a body is cut where
/// the package ends.
class PackageDownload
{
public:
    /// The package named packageName at url; in a signed folder, vouched
    /// is what its signature says of it.
    PackageDownload(std::string packageName, std::string url, KeptDownload& kept, const SignedFile* vouched,
                    FetchTransport transport);

    /// One try: the rest of the kept bytes, or the whole when the host
    /// would not continue them. Returns the package's MD5; "" when
    /// cancelled, or when a signed folder's package is not the one signed.
    /// Throws the transient failures of the transport, a host that asks to
    /// be asked again, and a body that ended early, whose bytes stay kept
    /// for the next try; Poco::DataFormatException for a body longer than
    /// the package, which no try mends; Poco::Net::HTTPException for
    /// another answer than asked for.
    std::string tryOnce(PackageProgress& progress);

    /// Whether a try continued kept bytes.
    bool continuedKeptBytes() const { return continued; }

private:
    std::optional<std::string> continueDownload(PackageProgress& progress);

    std::string packageName;
    /// Where the last answer came from, after its redirects: the next try
    /// asks there.
    std::string url;
    KeptDownload& kept;
    const SignedFile* vouched;
    FetchTransport transport;
    bool continued = false;
};

} // namespace tw::updater
