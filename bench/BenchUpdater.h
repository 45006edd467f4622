#pragma once

#include "HttpSoftwareUpdater.h"

#include <Poco/Types.h>

#include <map>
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

private:
    std::map<std::string, Poco::UInt64> catalogueSizes;
};

} // namespace tw::bench
