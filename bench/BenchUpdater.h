#pragma once

#include "HttpSoftwareUpdater.h"

#include <Poco/Types.h>

#include <map>
#include <optional>
#include <string>

namespace tw::bench {

/// The HTTPS updater with the steps of a repair reachable one by one, so
/// that each can be timed on its own with exactly the code a repair runs.
class BenchUpdater : public tw::updater::HttpSoftwareUpdater
{
public:
    using HttpSoftwareUpdater::HttpSoftwareUpdater;

    /// Reads the update info and selects what the drive needs, as a run
    /// does before its downloads, so that progress is counted against the
    /// real total. Returns how many entries were selected; throws what
    /// readUpdateInfo throws.
    std::size_t selectFromUpdateFolder();

    /// One package from the update folder into destinationPath, through
    /// the downloader and its progress reports; nothing else, at most the
    /// size the catalogue read by selectFromUpdateFolder gives it. Returns
    /// the MD5 computed on the way; with public keys, "" for a package
    /// whose SHA-256 and size, computed on the way too, are not the signed
    /// ones.
    std::string downloadOnly(const std::string& packageName, const std::string& destinationPath);

    /// What streamOnly left in the package's work folder.
    struct Streamed
    {
        /// "verified", "cut" (the entries that came whole kept), "failed",
        /// "refused", "drive full" or "not streamable".
        std::string outcome;
        /// ".tmp/<md5>/<package>.unpacking"; its files are in "unpack" beside it.
        std::string recordPath;
    };

    /// One package of the catalogue read by selectFromUpdateFolder
    /// unpacked as it comes into its work folder, as a run streams it
    /// (StreamedUnpack and PackageStream through this updater's
    /// transport), taking up the entries that an earlier call kept. With
    /// cutAt, the try is cut once the package has come up to that byte,
    /// by cancel() as a user's Cancel cuts it. Throws
    /// Poco::NotFoundException for a package the catalogue does not name.
    Streamed streamOnly(const std::string& packageName, std::optional<Poco::UInt64> cutAt);

    /// How far the package came in the last streamOnly, its kept bytes counted.
    Poco::Int64 packageBytesCome() const { return packageBytes; }

    void onBytesDownloaded(int bytes) override;

private:
    std::map<std::string, Poco::SharedPtr<tw::updater::UpdateEntry>> catalogued;
    std::optional<Poco::UInt64> cutAt;
    /// How far the package has come, its kept bytes counted; a try that
    /// starts over counts them off again.
    Poco::Int64 packageBytes = 0;
};

} // namespace tw::bench
