#pragma once

#include "CentralDirectory.h"
#include "FetchTransport.h"
#include "FileList.h"
#include "PackageExcerpt.h"
#include "RangeRequests.h"
#include "StreamedUnpack.h"

#include <Poco/Types.h>

#include <string>

namespace tw::util {
class DownloaderCallback;
class SinkStream;
} // namespace tw::util

namespace tw::updater {

/// Fetches what of a package the drive lacks with byte ranges: the
/// package's central directory from its end, then the local records of the
/// files lacking and their side entries, one range per request, neighbours
/// merged, into an excerpt (PackageExcerpt) that the installation unpacks.
class ExcerptFetch
{
public:
    /// Asks host, a package of packageSize bytes, through transport; the
    /// bytes of each range are told to progress.
    ExcerptFetch(RangeRequests& host, Poco::UInt64 packageSize, FetchTransport transport,
                 tw::util::DownloaderCallback& progress);

    /// Writes the excerpt of files into excerptPath. Throws
    /// Poco::DataFormatException when the files lacking take more than half
    /// of the package or the package does not hold them as the list says,
    /// RangesNotServedException when ranges are not served as asked, and
    /// the transport's errors.
    void write(const ListedFiles& files, const std::string& excerptPath);

    /// Hands the excerpt of files to unpack as its bytes come, and checks
    /// it there (StreamedUnpack::complete): nothing of it is written but
    /// its files. Throws as write() does, and what unpack throws.
    StreamedUnpack::Outcome stream(const ListedFiles& files, StreamedUnpack& unpack);

    /// The end of the package, and its directory by itself where the end
    /// does not hold it: nothing between the two is ever fetched.
    tw::zip::CentralDirectory readCentralDirectory();

private:
    PackageExcerpt excerptOf(const ListedFiles& files);
    std::string fetchRange(const ByteRange& range);
    std::string fetchEnd(Poco::UInt64 count);
    void copyRange(const ByteRange& range, tw::util::SinkStream& out);
    void copyBody(std::istream& body, Poco::UInt64 size, tw::util::SinkStream& out);

    RangeRequests& host;
    Poco::UInt64 packageSize;
    FetchTransport transport;
    tw::util::DownloaderCallback& progress;
};

} // namespace tw::updater
