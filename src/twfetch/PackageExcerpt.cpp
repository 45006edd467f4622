/*
 * Makes a small zip out of chosen entries of a larger one. The constructor looks up each listed
 * file and its side entry, sorts their records by offset and merges close ones into the ranges to
 * fetch. A Writer then takes the bytes of those ranges in order, copies the records, drops the
 * gaps and notes where each record lands; finish adds a directory with the new places. The Writer
 * holds a reference to the excerpt, which must outlive it. Where package, list and bytes disagree,
 * the work ends in a Poco::DataFormatException.
 */
#include "PackageExcerpt.h"

#include "BufferedFileOutputStream.h"
#include "SideEntries.h"
#include "ZipRecords.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <map>

namespace tw::updater {

using tw::zip::CentralDirectory;

namespace {

namespace ZipRecords = tw::zip::ZipRecords;
using ZipRecords::LARGEST_PLAIN;
/// A plain zip's fields: what needs more is fetched whole.
const std::size_t MOST_PLAIN_ENTRIES = 0xfffe;

[[noreturn]] void disagrees(const std::string& why)
{
    throw Poco::DataFormatException("The package does not hold the listed files as listed", why);
}

const CentralDirectory::Entry& recordOf(const CentralDirectory& directory, const std::string& name)
{
    const CentralDirectory::Entry* entry = directory.find(name);
    if (!entry)
        disagrees("the package has no entry " + name);
    if (entry->compressedSize > LARGEST_PLAIN || entry->uncompressedSize > LARGEST_PLAIN)
        disagrees("the entry " + name + " is too large for an excerpt");
    return *entry;
}

// Needs the records in ascending order of offset. With a gap of 16384, a range whose last byte is
// 999 takes in a record starting at 17384 or before, while one at 17385 opens a new range.
std::vector<ByteRange> mergeNeighbours(const std::vector<CentralDirectory::Entry>& records, Poco::UInt64 gap)
{
    std::vector<ByteRange> ranges;
    for (const auto& record : records) {
        if (!ranges.empty() && record.localOffset <= ranges.back().last + 1 + gap)
            ranges.back().last = std::max(ranges.back().last, record.localEnd - 1);
        else
            ranges.push_back({record.localOffset, record.localEnd - 1});
    }
    return ranges;
}

} // namespace

PackageExcerpt::PackageExcerpt(const CentralDirectory& directory, const ListedFiles& files) : wanted(files)
{
    // Keyed by offset, the map sorts the records and keeps one copy of a file listed twice, as
    // emplace leaves an existing key alone.
    std::map<Poco::UInt64, CentralDirectory::Entry> byOffset;
    for (const ListedFile& file : files) {
        const CentralDirectory::Entry& entry = recordOf(directory, file.path);
        if (entry.uncompressedSize != file.size)
            disagrees("the entry " + file.path + " has another size than listed");
        byOffset.emplace(entry.localOffset, entry);
        const CentralDirectory::Entry& side = recordOf(directory, tw::util::SideEntries::sideEntryOf(file.path));
        byOffset.emplace(side.localOffset, side);
    }
    // Refusing an empty excerpt here is what lets the Writer constructors read merged.front().
    if (byOffset.empty() || byOffset.size() > MOST_PLAIN_ENTRIES)
        disagrees("no excerpt of this many entries");
    for (auto& [offset, record] : byOffset)
        records.push_back(record);
    merged = mergeNeighbours(records, MERGE_GAP);
}

// Gaps inside merged ranges count too, so this can be more than the record bytes zipSize adds up.
Poco::UInt64 PackageExcerpt::bytesToFetch() const
{
    Poco::UInt64 total = 0;
    for (const ByteRange& range : merged)
        total += range.size();
    return total;
}

Poco::UInt64 PackageExcerpt::zipSize() const
{
    Poco::UInt64 recordBytes = 0;
    Poco::UInt64 directoryBytes = ZipRecords::END_SIZE;
    for (const CentralDirectory::Entry& record : records) {
        recordBytes += record.localEnd - record.localOffset;
        directoryBytes += ZipRecords::CENTRAL_HEADER_SIZE + record.name.size();
    }
    // The same limit that writeDirectory applies to written, so asking for the size finds an
    // excerpt too large before its bytes are fetched.
    if (recordBytes > LARGEST_PLAIN)
        disagrees("the excerpt is too large for a plain zip");
    return recordBytes + directoryBytes;
}

// ---- Writing the excerpt's zip ----------------------------------------------------------

PackageExcerpt::Writer::Writer(const PackageExcerpt& excerpt, const std::string& path)
    : excerpt(excerpt), path(path), file(std::make_unique<tw::util::BufferedFileOutputStream>(path)),
      position(excerpt.merged.front().first)
{
}

PackageExcerpt::Writer::Writer(const PackageExcerpt& excerpt, Sink out)
    : excerpt(excerpt), path("the excerpt"), out(std::move(out)), position(excerpt.merged.front().first)
{
}

void PackageExcerpt::Writer::put(const char* bytes, std::size_t size)
{
    // The path constructor leaves out empty and the Sink constructor leaves file null, so out
    // alone decides where the bytes go.
    if (out) {
        out(bytes, size);
        return;
    }
    if (!file->write(bytes, static_cast<std::streamsize>(size)))
        throw Poco::WriteFileException("cannot write", path);
}

// Defined here because deleting the unique_ptr's stream needs its full type, which the header only
// declares.
PackageExcerpt::Writer::~Writer() = default;

// Chunks may be split anywhere: range, position, record and header carry the place from one call
// to the next.
void PackageExcerpt::Writer::write(const char* bytes, std::size_t size)
{
    const auto& ranges = excerpt.merged;
    const auto& records = excerpt.records;
    while (size > 0) {
        if (range >= ranges.size())
            disagrees("more bytes than were asked for");
        // Each round stops at the end of the chunk or of the range, whichever comes first. In a
        // range of bytes 100 to 199, a chunk of 80 at position 150 gives an end of 200: 50 bytes
        // are taken now, and the other 30 belong to the next range.
        const Poco::UInt64 end = std::min<Poco::UInt64>(ranges[range].last + 1, position + size);
        // Copies what of [position, end) belongs to a record; the gaps
        // between records fetched in one request are dropped.
        while (record < records.size() && records[record].localOffset < end) {
            const CentralDirectory::Entry& entry = records[record];
            const Poco::UInt64 from = std::max(position, entry.localOffset);
            const Poco::UInt64 to = std::min(end, entry.localEnd);
            // True only for the piece with the record's first byte, so each record gets one new
            // offset however many chunks it spans.
            if (from == entry.localOffset)
                newOffsets.push_back(written);
            const char* piece = bytes + (from - position);
            const std::size_t length = static_cast<std::size_t>(to - from);
            const std::size_t headerLength = ZipRecords::LOCAL_HEADER_SIZE + entry.name.size();
            // The header and name may arrive over several chunks; they are checked once complete,
            // before the piece that completes them is passed on.
            if (header.size() < headerLength) {
                header.append(piece, std::min(length, headerLength - header.size()));
                if (header.size() == headerLength)
                    checkLocalHeader(entry);
            }
            put(piece, length);
            written += length;
            // The rest of this record comes with a later chunk or round, so record and header stay
            // as they are.
            if (to < entry.localEnd)
                break;
            header.clear();
            ++record;
        }
        const std::size_t taken = static_cast<std::size_t>(end - position);
        bytes += taken;
        size -= taken;
        position = end;
        // Position jumps over the bytes not fetched. After the last range, range equals
        // ranges.size(), which makes further bytes fail above and is what finish asks for.
        if (position == ranges[range].last + 1 && ++range < ranges.size())
            position = ranges[range].first;
    }
}

/// The bytes that come from the host must be the record the directory
/// named, as the directory names it: the installation unpacks by the local
/// records, and a record that claims more data than the directory gives
/// would take the records after it for its own.
void PackageExcerpt::Writer::checkLocalHeader(const CentralDirectory::Entry& entry)
{
    const std::optional<ZipRecords::LocalHeader> local = ZipRecords::readLocalHeader(header);
    if (!local || local->name != entry.name)
        disagrees("the record at " + std::to_string(entry.localOffset) + " is not the entry " + entry.name);
    if (local->method != entry.method ||
        (local->flags & ZipRecords::FLAG_DATA_DESCRIPTOR) != (entry.flags & ZipRecords::FLAG_DATA_DESCRIPTOR))
        disagrees("the record of " + entry.name + " is stored otherwise than the directory says");
    // Sizes given after the data leave zeros here; a ZIP64 record's stand
    // in its extra field, which the zip library holds to the data.
    const bool after = local->sizesAfterData();
    // For a listed size of 500, the header may say 500, 0 when the sizes follow the data, or
    // NO_32; 499 is refused. The CRC is passed with zip64 false, so NO_32 does not excuse it.
    const auto agrees = [after](Poco::UInt64 inHeader, Poco::UInt64 listed, bool zip64) {
        return inHeader == listed || (after && inHeader == 0) || (zip64 && inHeader == ZipRecords::NO_32);
    };
    if (!agrees(local->crc, entry.crc, false) || !agrees(local->compressedSize, entry.compressedSize, true) ||
        !agrees(local->uncompressedSize, entry.uncompressedSize, true))
        disagrees("the record of " + entry.name + " gives another CRC or size than the directory");
}

void PackageExcerpt::Writer::finish()
{
    // Both must have run past their last element; a record cut short leaves record pointing at it.
    if (range != excerpt.merged.size() || record != excerpt.records.size())
        disagrees("bytes of the package are missing");
    writeDirectory();
    if (!file)
        return;
    file->close();
    // Asked only after the close, so that a write failing while closing is reported too.
    if (file->bad())
        throw Poco::WriteFileException("cannot write", path);
}

/// A plain directory of the records copied, at their new places, and its
/// end record.
void PackageExcerpt::Writer::writeDirectory()
{
    if (written > LARGEST_PLAIN)
        disagrees("the excerpt is too large for a plain zip");
    std::string directory;
    for (std::size_t i = 0; i < excerpt.records.size(); ++i) {
        // A copy, so the excerpt keeps the package's offsets. Records of 300 and 200 bytes get the
        // new offsets 0 and 300.
        ZipRecords::Entry copied = excerpt.records[i];
        copied.localOffset = newOffsets[i];
        ZipRecords::appendCentralRecord(directory, copied);
    }
    std::string end;
    // The constructor's cap of 0xfffe entries makes the count fit 16 bits. The directory follows
    // the last record directly, so written is also its offset.
    ZipRecords::appendEndRecord(end, static_cast<Poco::UInt16>(excerpt.records.size()),
                                static_cast<Poco::UInt32>(directory.size()), static_cast<Poco::UInt32>(written));
    directory += end;
    put(directory.data(), directory.size());
}

} // namespace tw::updater
