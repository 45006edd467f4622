#include "CentralDirectory.h"

#include "LittleEndian.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <set>

namespace tw::zip {

namespace {

using namespace ZipRecords;

[[noreturn]] void malformed(const std::string& why)
{
    throw Poco::DataFormatException("The package's central directory is malformed", why);
}

/// Little-endian numbers at checked places of a byte string.
class Reader
{
public:
    Reader(const std::string& bytes, std::size_t at) : bytes(bytes), at(at) {}

    Poco::UInt16 u16() { return static_cast<Poco::UInt16>(take(2)); }
    Poco::UInt32 u32() { return static_cast<Poco::UInt32>(take(4)); }
    Poco::UInt64 u64() { return take(8); }

    std::string text(std::size_t length)
    {
        need(length);
        std::string taken = bytes.substr(at, length);
        at += length;
        return taken;
    }

    void skip(std::size_t length)
    {
        need(length);
        at += length;
    }

    std::size_t position() const { return at; }

private:
    void need(std::size_t length) const
    {
        if (at > bytes.size() || bytes.size() - at < length)
            malformed("a record runs past its end");
    }

    Poco::UInt64 take(std::size_t length)
    {
        need(length);
        const Poco::UInt64 value = LittleEndian::get(bytes, at, length);
        at += length;
        return value;
    }

    const std::string& bytes;
    std::size_t at;
};

bool hasSignature(const std::string& bytes, std::size_t at, Poco::UInt32 signature)
{
    return at + 4 <= bytes.size() && Reader(bytes, at).u32() == signature;
}

/// The end record nearest the file's end whose comment reaches exactly to
/// it; a comment that happens to hold the signature is not taken for it.
std::size_t findEndRecord(const std::string& tail)
{
    if (tail.size() < END_SIZE)
        malformed("the file is too short for an end record");
    const std::size_t last = tail.size() - END_SIZE;
    const std::size_t first = last > LONGEST_COMMENT ? last - LONGEST_COMMENT : 0;
    for (std::size_t at = last + 1; at-- > first;) {
        if (hasSignature(tail, at, END_SIGNATURE) && at + END_SIZE + Reader(tail, at + END_COMMENT_LENGTH_AT).u16() == tail.size())
            return at;
    }
    malformed("no end record");
}

/// The ZIP64 end record named by the locator just before the plain one.
CentralDirectory::Location readZip64End(const std::string& tail, Poco::UInt64 tailStart, std::size_t endRecord)
{
    if (endRecord < ZIP64_LOCATOR_SIZE || !hasSignature(tail, endRecord - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIGNATURE))
        malformed("a field overflows without a ZIP64 locator");
    Reader locator(tail, endRecord - ZIP64_LOCATOR_SIZE + 4);
    const Poco::UInt32 disk = locator.u32();
    const Poco::UInt64 recordOffset = locator.u64();
    const Poco::UInt32 disks = locator.u32();
    if (disk != 0 || disks != 1)
        malformed("the zip spans several disks");
    const Poco::UInt64 locatorOffset = tailStart + endRecord - ZIP64_LOCATOR_SIZE;
    if (recordOffset < tailStart || recordOffset > locatorOffset || locatorOffset - recordOffset < ZIP64_END_SIZE)
        malformed("the ZIP64 end record lies outside the end of the file read");
    const std::size_t at = static_cast<std::size_t>(recordOffset - tailStart);
    if (!hasSignature(tail, at, ZIP64_END_SIGNATURE))
        malformed("no ZIP64 end record where its locator points");
    Reader record(tail, at + 16);
    if (record.u32() != 0 || record.u32() != 0)
        malformed("the zip spans several disks");
    const Poco::UInt64 onDisk = record.u64();
    CentralDirectory::Location location;
    location.entries = record.u64();
    location.size = record.u64();
    location.offset = record.u64();
    if (onDisk != location.entries)
        malformed("the zip spans several disks");
    if (location.offset > recordOffset || recordOffset - location.offset < location.size)
        malformed("the directory does not lie before its end record");
    return location;
}

/// The values that a ZIP64 extra field replaces, in the order it holds them.
void applyZip64Extra(const std::string& extra, CentralDirectory::Entry& entry, bool offsetOverflows,
                     bool diskOverflows)
{
    const bool usizeOverflows = entry.uncompressedSize == NO_32;
    const bool csizeOverflows = entry.compressedSize == NO_32;
    if (!usizeOverflows && !csizeOverflows && !offsetOverflows && !diskOverflows)
        return;
    Reader fields(extra, 0);
    while (fields.position() < extra.size()) {
        const Poco::UInt16 id = fields.u16();
        const Poco::UInt16 length = fields.u16();
        if (id != ZIP64_EXTRA) {
            fields.skip(length);
            continue;
        }
        const std::string zip64 = fields.text(length);
        Reader values(zip64, 0);
        if (usizeOverflows)
            entry.uncompressedSize = values.u64();
        if (csizeOverflows)
            entry.compressedSize = values.u64();
        if (offsetOverflows)
            entry.localOffset = values.u64();
        if (diskOverflows && values.u32() != 0)
            malformed("an entry lies on another disk");
        return;
    }
    malformed("a field overflows without its ZIP64 value");
}

CentralDirectory::Entry readRecord(Reader& record)
{
    if (record.u32() != CENTRAL_HEADER_SIGNATURE)
        malformed("a directory record has no signature");
    CentralDirectory::Entry entry;
    entry.versionMadeBy = record.u16();
    entry.versionNeeded = record.u16();
    entry.flags = record.u16();
    entry.method = record.u16();
    entry.time = record.u16();
    entry.date = record.u16();
    entry.crc = record.u32();
    entry.compressedSize = record.u32();
    entry.uncompressedSize = record.u32();
    const Poco::UInt16 nameLength = record.u16();
    const Poco::UInt16 extraLength = record.u16();
    const Poco::UInt16 commentLength = record.u16();
    const Poco::UInt16 disk = record.u16();
    record.skip(2);
    entry.externalAttributes = record.u32();
    entry.localOffset = record.u32();
    entry.name = record.text(nameLength);
    const std::string extra = record.text(extraLength);
    record.skip(commentLength);
    applyZip64Extra(extra, entry, entry.localOffset == NO_32, disk == NO_16);
    if (disk != 0 && disk != NO_16)
        malformed("an entry lies on another disk");
    if ((entry.flags & ENCRYPTED_FLAGS) != 0)
        malformed("an entry is encrypted");
    return entry;
}

/// Each record lies before the directory and holds at least its header,
/// its name and its data; no two share a name or a place.
void placeRecords(std::vector<CentralDirectory::Entry>& entries, Poco::UInt64 directoryOffset)
{
    std::set<std::string> names;
    for (const auto& entry : entries) {
        if (!names.insert(entry.name).second)
            malformed("two entries are named " + entry.name);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.localOffset < b.localOffset; });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        CentralDirectory::Entry& entry = entries[i];
        entry.localEnd = i + 1 < entries.size() ? entries[i + 1].localOffset : directoryOffset;
        if (entry.localOffset >= entry.localEnd || entry.localEnd > directoryOffset)
            malformed("two entries share a place, or one lies past the directory");
        const Poco::UInt64 room = entry.localEnd - entry.localOffset;
        const Poco::UInt64 header = LOCAL_HEADER_SIZE + entry.name.size();
        if (room < header || room - header < entry.compressedSize)
            malformed("the entry " + entry.name + " has no room for its data");
    }
}

} // namespace

CentralDirectory::Location CentralDirectory::locate(const std::string& tail, Poco::UInt64 fileSize)
{
    const Location location = locateEnd(tail, fileSize);
    if (location.size > LONGEST_DIRECTORY)
        malformed("the directory is longer than a package's can be");
    return location;
}

/// The place the end records give, held to the file.
CentralDirectory::Location CentralDirectory::locateEnd(const std::string& tail, Poco::UInt64 fileSize)
{
    if (tail.size() > fileSize)
        malformed("more bytes than the file has");
    const Poco::UInt64 tailStart = fileSize - tail.size();
    const std::size_t endRecord = findEndRecord(tail);
    Reader end(tail, endRecord + 4);
    const Poco::UInt16 disk = end.u16();
    const Poco::UInt16 directoryDisk = end.u16();
    const Poco::UInt16 onDisk = end.u16();
    const Poco::UInt16 total = end.u16();
    Location location;
    location.size = end.u32();
    location.offset = end.u32();
    location.entries = total;
    const bool overflows = disk == NO_16 || directoryDisk == NO_16 || onDisk == NO_16 || total == NO_16 ||
                           location.size == NO_32 || location.offset == NO_32;
    if (overflows)
        return readZip64End(tail, tailStart, endRecord);
    if (disk != 0 || directoryDisk != 0 || onDisk != total)
        malformed("the zip spans several disks");
    const Poco::UInt64 endOffset = tailStart + endRecord;
    if (location.offset > endOffset || endOffset - location.offset < location.size)
        malformed("the directory does not lie before its end record");
    return location;
}

CentralDirectory CentralDirectory::read(const std::string& bytes, const Location& location)
{
    if (bytes.size() != location.size)
        malformed("the directory's bytes are not all there");
    // Each record takes at least its fixed part: a count beyond that is a lie
    // that must not size anything.
    if (location.entries > bytes.size() / CENTRAL_HEADER_SIZE)
        malformed("more entries than the directory can hold");
    CentralDirectory directory;
    directory.where = location;
    directory.byOffset.reserve(static_cast<std::size_t>(location.entries));
    Reader records(bytes, 0);
    for (Poco::UInt64 i = 0; i < location.entries; ++i)
        directory.byOffset.push_back(readRecord(records));
    if (records.position() != bytes.size())
        malformed("the directory holds more than its entries");
    placeRecords(directory.byOffset, location.offset);
    return directory;
}

const CentralDirectory::Entry* CentralDirectory::find(const std::string& name) const
{
    const auto found = std::find_if(byOffset.begin(), byOffset.end(), [&name](const Entry& e) { return e.name == name; });
    return found == byOffset.end() ? nullptr : &*found;
}

} // namespace tw::zip
