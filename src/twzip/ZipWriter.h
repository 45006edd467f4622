#pragma once

#include "ZipRecords.h"

#include <Poco/Exception.h>
#include <Poco/Types.h>

#include <fstream>
#include <functional>
#include <istream>
#include <limits>
#include <string>
#include <vector>

namespace tw::zip {

/// The archive would end larger than its writer was allowed to make it.
POCO_DECLARE_EXCEPTION(, ArchiveTooLargeException, Poco::RangeException)

/// Writes a zip archive whose bytes depend on nothing but the entries given
/// and their order: every entry carries the same fixed time (1980-01-01
/// 00:00), the same attributes (files 0644, folders 0755) and no extra
/// fields; files are deflated at a fixed level, or stored when that does
/// not make them smaller. Sizes and checksums sit in the local headers, so
/// every reader (the tool's POCO, Info-ZIP, Python) finds them there.
class ZipWriter
{
public:
    /// Told the number of bytes of each chunk read from a file.
    using Progress = std::function<void(Poco::Int64 bytes)>;

    /// Creates or empties the file, which may hold no more than
    /// largestArchive bytes when finished. Throws Poco::CreateFileException.
    explicit ZipWriter(const std::string& path,
                       Poco::UInt64 largestArchive = std::numeric_limits<Poco::UInt64>::max());
    ~ZipWriter();

    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    /// A folder entry; the name ends in "/".
    void addDirectory(const std::string& name);

    /// A file entry with the bytes of the stream, which must allow seeking
    /// back to its start; each chunk read is counted on progress (may be
    /// empty). Returns the MD5 of the bytes stored, in lower-case hex.
    /// Throws Poco::ReadFileException or Poco::WriteFileException,
    /// ArchiveTooLargeException as soon as the bytes read show that the
    /// archive cannot end within its limit (so a file far larger is not
    /// read to its end), and Poco::RangeException past the limits of a zip
    /// without extensions (4 GiB, 65535 entries).
    std::string addFile(const std::string& name, std::istream& bytes, const Progress& progress);

    /// The number of bytes of the file added last.
    Poco::UInt64 lastFileSize() const { return records.back().uncompressedSize; }
    /// The SHA-256 of the file added last, in lower-case hex.
    const std::string& lastFileSha256() const { return lastSha256; }


    /// Writes the central directory and closes the file. Throws
    /// Poco::WriteFileException, and ArchiveTooLargeException when the
    /// archive ends larger than its limit.
    void finish();

private:
    /// What one pass over a file's bytes wrote.
    class FileDigests;

    struct Pass
    {
        Poco::UInt32 crc = 0;
        std::string md5;
        std::string sha256;
        Poco::UInt64 read = 0;
        Poco::UInt64 written = 0;
    };

    ZipRecords::Entry startEntry(const std::string& name, Poco::UInt32 externalAttributes);
    Pass writeDeflated(const std::string& name, Poco::UInt64 dataStart, std::istream& in, const Progress& progress);
    Pass writeStored(const std::string& name, std::istream& in);
    void patchSizes(const ZipRecords::Entry& record);
    void writeLocalHeader(const ZipRecords::Entry& record);
    void writeCentralRecord(const ZipRecords::Entry& record);
    void writeBytes(const std::string& bytes);
    void writeBytes(const char* data, std::size_t size);
    Poco::UInt64 position();
    void checkLimit(Poco::UInt64 leastLength) const;

    std::string path;
    Poco::UInt64 largestArchive;
    std::ofstream out;
    std::vector<ZipRecords::Entry> records;
    std::string lastSha256;
};

} // namespace tw::zip
