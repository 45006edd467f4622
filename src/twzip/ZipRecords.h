#pragma once

#include <Poco/Types.h>

#include <cstddef>
#include <optional>
#include <string>

/// The records of the zip format as the publishers' writer and the
/// packages' readers share them: signatures, fixed sizes, where a field
/// lies, and the plain records written out. Numbers are little-endian
/// (LittleEndian.h).
namespace tw::zip::ZipRecords {

constexpr Poco::UInt32 LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr Poco::UInt32 CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr Poco::UInt32 END_SIGNATURE = 0x06054b50;
constexpr Poco::UInt32 ZIP64_END_SIGNATURE = 0x06064b50;
constexpr Poco::UInt32 ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr Poco::UInt32 DATA_DESCRIPTOR_SIGNATURE = 0x08074b50;

/// The fixed parts of each record, before its name, extra field and comment.
constexpr std::size_t LOCAL_HEADER_SIZE = 30;
constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_SIZE = 56;

/// Where a local header's fields start: flags, method, then time, date,
/// CRC and the two sizes, then the lengths of the name and the extra field.
constexpr std::size_t LOCAL_FLAGS_AT = 6;
constexpr std::size_t LOCAL_METHOD_AT = 8;
constexpr std::size_t LOCAL_CRC_AT = 14;
constexpr std::size_t LOCAL_COMPRESSED_SIZE_AT = 18;
constexpr std::size_t LOCAL_SIZE_AT = 22;
constexpr std::size_t LOCAL_NAME_LENGTH_AT = 26;
constexpr std::size_t LOCAL_EXTRA_LENGTH_AT = 28;

/// Where the end record keeps the length of its comment.
constexpr std::size_t END_COMMENT_LENGTH_AT = 20;

constexpr Poco::UInt16 METHOD_STORED = 0;
constexpr Poco::UInt16 METHOD_DEFLATED = 8;
/// Bit 0: encrypted; bit 6: strong encryption.
constexpr Poco::UInt16 ENCRYPTED_FLAGS = 0x0041;
/// The CRC and sizes follow the data, in a data descriptor.
constexpr Poco::UInt16 FLAG_DATA_DESCRIPTOR = 1 << 3;
constexpr Poco::UInt16 FLAG_UTF8_NAME = 1 << 11;
/// The id of the extra field that carries ZIP64's sizes and offset.
constexpr Poco::UInt16 ZIP64_EXTRA = 0x0001;
/// A plain field that overflows into ZIP64's.
constexpr Poco::UInt16 NO_16 = 0xffff;
constexpr Poco::UInt32 NO_32 = 0xffffffff;
constexpr std::size_t LONGEST_COMMENT = 0xffff;

/// One file or folder of a zip, as its records describe it.
struct Entry
{
    std::string name;
    Poco::UInt16 versionMadeBy = 0;
    Poco::UInt16 versionNeeded = 0;
    Poco::UInt16 flags = 0;
    Poco::UInt16 method = 0;
    Poco::UInt16 time = 0;
    Poco::UInt16 date = 0;
    Poco::UInt32 crc = 0;
    Poco::UInt64 compressedSize = 0;
    Poco::UInt64 uncompressedSize = 0;
    Poco::UInt32 externalAttributes = 0;
    /// Where the entry's local record starts.
    Poco::UInt64 localOffset = 0;
};

/// The most that a plain record's size or offset can hold.
constexpr Poco::UInt64 LARGEST_PLAIN = 0xfffffffe;

/// What a local header says before the entry's data.
struct LocalHeader
{
    Poco::UInt16 flags = 0;
    Poco::UInt16 method = 0;
    Poco::UInt32 crc = 0;
    Poco::UInt32 compressedSize = 0;
    Poco::UInt32 uncompressedSize = 0;
    Poco::UInt16 extraLength = 0;
    std::string name;

    /// Whether the CRC and sizes follow the data instead (zeros here).
    bool sizesAfterData() const { return (flags & FLAG_DATA_DESCRIPTOR) != 0; }
};

/// The local header at the start of bytes, which hold its fixed part and
/// its name at least; nothing when they start otherwise or are too short.
std::optional<LocalHeader> readLocalHeader(const std::string& bytes);

/// Appends the entry's plain local header, without an extra field.
/// Throws Poco::RangeException when a size or the name does not fit it.
void appendLocalHeader(std::string& out, const Entry& entry);

/// Appends the entry's plain central directory record, without an extra
/// field or comment, on disk 0. Throws Poco::RangeException when a size,
/// the offset or the name does not fit it.
void appendCentralRecord(std::string& out, const Entry& entry);

/// Appends the end record of a zip on one disk, without a comment.
void appendEndRecord(std::string& out, Poco::UInt16 entries, Poco::UInt32 directorySize,
                     Poco::UInt32 directoryOffset);

} // namespace tw::zip::ZipRecords
