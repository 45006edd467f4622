#include "ExcerptFetch.h"

#include "PackageExcerpt.h"
#include "SinkStream.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace tw::updater {

using tw::zip::CentralDirectory;

namespace {

/// Holds what it is given in bytes, at most limit of them.
tw::util::SinkStream memorySink(std::string& bytes, Poco::UInt64 limit)
{
    return tw::util::SinkStream([&bytes, limit](const char* piece, std::size_t size) {
        if (bytes.size() + size > limit)
            throw RangesNotServedException("More bytes than the range asked for");
        bytes.append(piece, size);
    });
}

} // namespace

ExcerptFetch::ExcerptFetch(RangeRequests& host, Poco::UInt64 packageSize, FetchTransport transport,
                           tw::util::DownloaderCallback& progress)
    : host(host), packageSize(packageSize), transport(std::move(transport)), progress(progress)
{
}

PackageExcerpt ExcerptFetch::excerptOf(const ListedFiles& files)
{
    PackageExcerpt excerpt(readCentralDirectory(), files);
    if (excerpt.bytesToFetch() > packageSize / 2)
        throw Poco::DataFormatException("The files lacking take " + std::to_string(excerpt.bytesToFetch()) +
                                        " of its " + std::to_string(packageSize) + " bytes");
    return excerpt;
}

StreamedUnpack::Outcome ExcerptFetch::stream(const ListedFiles& files, StreamedUnpack& unpack)
{
    const PackageExcerpt excerpt = excerptOf(files);
    unpack.startExcerpt(excerpt.zipSize(), files);
    PackageExcerpt::Writer writer(excerpt, [&unpack](const char* bytes, std::size_t size) { unpack.write(bytes, size); });
    tw::util::SinkStream out([&writer](const char* bytes, std::size_t size) { writer.write(bytes, size); });
    for (const ByteRange& range : excerpt.ranges())
        copyRange(range, out);
    writer.finish();
    return unpack.complete();
}

void ExcerptFetch::write(const ListedFiles& files, const std::string& excerptPath)
{
    const PackageExcerpt excerpt = excerptOf(files);
    PackageExcerpt::Writer writer(excerpt, excerptPath);
    tw::util::SinkStream out([&writer](const char* bytes, std::size_t size) { writer.write(bytes, size); });
    for (const ByteRange& range : excerpt.ranges())
        copyRange(range, out);
    writer.finish();
}

/// The end record says where the directory lies, so a hostile end record
/// costs at most the directory's LONGEST_DIRECTORY bytes.
CentralDirectory ExcerptFetch::readCentralDirectory()
{
    const Poco::UInt64 size = host.fileSize();
    const Poco::UInt64 tailSize = std::min(size, CentralDirectory::TAIL_BYTES);
    if (tailSize == 0)
        throw Poco::DataFormatException("The package is empty");
    const Poco::UInt64 start = size - tailSize;
    const std::string tail = fetchEnd(tailSize);
    const CentralDirectory::Location where = CentralDirectory::locate(tail, size);
    if (where.offset >= start)
        return CentralDirectory::read(
            tail.substr(static_cast<std::size_t>(where.offset - start), static_cast<std::size_t>(where.size)), where);
    // A directory this long costs more than fetching the package whole.
    if (where.size > size / 2)
        throw Poco::DataFormatException("The package's directory is too long to fetch apart");
    if (where.size == 0)
        return CentralDirectory::read("", where);
    return CentralDirectory::read(fetchRange({where.offset, where.offset + where.size - 1}), where);
}

std::string ExcerptFetch::fetchRange(const ByteRange& range)
{
    std::string bytes;
    tw::util::SinkStream out = memorySink(bytes, range.size());
    host.request(range, [&](std::istream& body) { copyBody(body, range.size(), out); });
    return bytes;
}

std::string ExcerptFetch::fetchEnd(Poco::UInt64 count)
{
    std::string bytes;
    tw::util::SinkStream out = memorySink(bytes, count);
    host.requestEnd(count, [&](std::istream& body) { copyBody(body, count, out); });
    return bytes;
}

void ExcerptFetch::copyRange(const ByteRange& range, tw::util::SinkStream& out)
{
    host.request(range, [&](std::istream& body) { copyBody(body, range.size(), out); });
}

/// Every byte of the body, or an error: a body cut short, a cancel.
void ExcerptFetch::copyBody(std::istream& body, Poco::UInt64 size, tw::util::SinkStream& out)
{
    const std::size_t before = out.count();
    transport.copy(body, out, progress);
    out.rethrowFailure();
    if (out.count() - before != size)
        throw Poco::IOException("A range of the package was cut off");
}

} // namespace tw::updater
