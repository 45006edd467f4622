#include "ZipRecords.h"

#include "LittleEndian.h"

#include <Poco/Exception.h>

namespace tw::zip::ZipRecords {

namespace {

void put16(std::string& out, Poco::UInt64 value)
{
    LittleEndian::put(out, value, 2);
}

void put32(std::string& out, Poco::UInt64 value)
{
    LittleEndian::put(out, value, 4);
}

Poco::UInt64 plain(Poco::UInt64 value, const Entry& entry)
{
    if (value > LARGEST_PLAIN)
        throw Poco::RangeException("Too large for a plain zip record", entry.name);
    return value;
}

/// From the method on, local headers and central records hold the same fields.
void appendCommonFields(std::string& out, const Entry& entry)
{
    if (entry.name.size() > NO_16)
        throw Poco::RangeException("Name too long for a zip record", entry.name);
    put16(out, entry.method);
    put16(out, entry.time);
    put16(out, entry.date);
    put32(out, entry.crc);
    put32(out, plain(entry.compressedSize, entry));
    put32(out, plain(entry.uncompressedSize, entry));
    put16(out, entry.name.size());
    put16(out, 0); // extra field
}

} // namespace

std::optional<LocalHeader> readLocalHeader(const std::string& bytes)
{
    if (bytes.size() < LOCAL_HEADER_SIZE || LittleEndian::get(bytes, 0, 4) != LOCAL_HEADER_SIGNATURE)
        return std::nullopt;
    LocalHeader header;
    header.flags = static_cast<Poco::UInt16>(LittleEndian::get(bytes, LOCAL_FLAGS_AT, 2));
    header.method = static_cast<Poco::UInt16>(LittleEndian::get(bytes, LOCAL_METHOD_AT, 2));
    header.crc = static_cast<Poco::UInt32>(LittleEndian::get(bytes, LOCAL_CRC_AT, 4));
    header.compressedSize = static_cast<Poco::UInt32>(LittleEndian::get(bytes, LOCAL_COMPRESSED_SIZE_AT, 4));
    header.uncompressedSize = static_cast<Poco::UInt32>(LittleEndian::get(bytes, LOCAL_SIZE_AT, 4));
    header.extraLength = static_cast<Poco::UInt16>(LittleEndian::get(bytes, LOCAL_EXTRA_LENGTH_AT, 2));
    const auto nameLength = static_cast<std::size_t>(LittleEndian::get(bytes, LOCAL_NAME_LENGTH_AT, 2));
    if (bytes.size() - LOCAL_HEADER_SIZE < nameLength)
        return std::nullopt;
    header.name = bytes.substr(LOCAL_HEADER_SIZE, nameLength);
    return header;
}

void appendLocalHeader(std::string& out, const Entry& entry)
{
    put32(out, LOCAL_HEADER_SIGNATURE);
    put16(out, entry.versionNeeded);
    put16(out, entry.flags);
    appendCommonFields(out, entry);
    out += entry.name;
}

void appendCentralRecord(std::string& out, const Entry& entry)
{
    put32(out, CENTRAL_HEADER_SIGNATURE);
    put16(out, entry.versionMadeBy);
    put16(out, entry.versionNeeded);
    put16(out, entry.flags);
    appendCommonFields(out, entry);
    put16(out, 0); // comment
    put16(out, 0); // disk
    put16(out, 0); // internal attributes
    put32(out, entry.externalAttributes);
    put32(out, plain(entry.localOffset, entry));
    out += entry.name;
}

void appendEndRecord(std::string& out, Poco::UInt16 entries, Poco::UInt32 directorySize,
                     Poco::UInt32 directoryOffset)
{
    put32(out, END_SIGNATURE);
    put16(out, 0); // this disk
    put16(out, 0); // the directory's disk
    put16(out, entries);
    put16(out, entries);
    put32(out, directorySize);
    put32(out, directoryOffset);
    put16(out, 0); // comment
}

} // namespace tw::zip::ZipRecords
