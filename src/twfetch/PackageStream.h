#pragma once

#include "FetchTransport.h"
#include "PackageDownload.h"
#include "StreamedUnpack.h"

#include <optional>
#include <string>

namespace tw::updater {

/// A package fetched and unpacked in one pass (StreamedUnpack): each try
/// asks, with Range and If-Range, for what comes after the entries kept
/// by the tries before, in this run or an earlier one. The host never
/// decides how much lands on the drive: a body is cut where the package
/// ends.
class PackageStream
{
public:
    enum class Outcome
    {
        Verified,
        /// Not the catalogue's package, or one that a check refused;
        /// nothing is kept.
        Failed,
        Refused,
        Cancelled,
    };

    PackageStream(std::string packageName, std::string url, StreamedUnpack& unpack, FetchTransport transport);

    /// One try. Throws what PackageDownload::tryOnce throws, the entries
    /// that came whole kept for the next try; and
    /// tw::zip::NotStreamableException for a package that must be
    /// downloaded whole, or whose host serves another size than the
    /// catalogue's, with nothing kept.
    Outcome tryOnce(PackageProgress& progress);

    /// Whether a try took up entries kept before it.
    bool tookUpKeptEntries() const { return tookUp; }

private:
    std::optional<Outcome> streamFrom(PackageProgress& progress);

    std::string packageName;
    /// Where the last answer came from, after its redirects.
    std::string url;
    StreamedUnpack& unpack;
    FetchTransport transport;
    bool tookUp = false;
};

} // namespace tw::updater
