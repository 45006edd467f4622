/*
 * Writes a zip archive straight to its file, entry by entry, and gives the digests of each file's
 * original bytes. An entry's local header goes out before its data, when sizes and CRC are not yet
 * known; for a file the writer then seeks back and fills them in. The records collected on the way
 * become the central directory in finish(), which must come last, as readers find the entries
 * through it. Dates and attributes are constants, so nothing of the source files' own times or
 * permissions reaches the archive. The write position is shared by all steps, and each leaves it
 * where the next entry begins.
 */
#include "ZipWriter.h"

#include "ProgressBar.h"
#include "Sha256.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace tw::publish {

// Derived from RangeException, which the limits of the zip format throw, so a handler for this one
// has to stand before a handler for that.
POCO_IMPLEMENT_EXCEPTION(ArchiveTooLargeException, Poco::RangeException, "Archive too large")

namespace {

// Written low byte first, this comes out as the letters "PK" followed by the bytes 3 and 4.
const Poco::UInt32 LOCAL_HEADER_SIGNATURE = 0x04034b50;
const Poco::UInt32 CENTRAL_HEADER_SIGNATURE = 0x02014b50;
const Poco::UInt32 END_OF_CENTRAL_DIRECTORY_SIGNATURE = 0x06054b50;
// Made by a Unix system, so that readers take the upper half of the
// external attributes as permission bits; version 2.0 of the format.
const Poco::UInt16 VERSION_MADE_BY = (3 << 8) | 20;
const Poco::UInt16 VERSION_NEEDED = 20;
const Poco::UInt16 METHOD_STORED = 0;
const Poco::UInt16 METHOD_DEFLATED = 8;
const Poco::UInt16 FLAG_UTF8_NAME = 1 << 11;
const Poco::UInt16 FIXED_TIME = 0;
// 1980-01-01, the earliest date a zip can hold.
const Poco::UInt16 FIXED_DATE = (0 << 9) | (1 << 5) | 1;
// A regular file with permissions rw-r--r--, in the upper half where Unix readers look for them.
const Poco::UInt32 FILE_ATTRIBUTES = 0100644u << 16;
// A folder with permissions rwxr-xr-x; the 0x10 in the lower half is the MS-DOS folder attribute,
// for readers that ignore the Unix mode.
const Poco::UInt32 FOLDER_ATTRIBUTES = (040755u << 16) | 0x10;
const int DEFLATE_LEVEL = 9;
const std::size_t CHUNK = 64 * 1024;
// The end record holds the number of entries in 16 bits.
const std::size_t MAX_ENTRIES = 0xFFFF;
const Poco::UInt64 MAX_32 = 0xFFFFFFFFu;
// Where the method field of a local header starts; time, date, crc and the
// two sizes follow it.
const Poco::UInt64 LOCAL_METHOD_OFFSET = 8;

// Zip numbers are little-endian whatever the machine: 0x0800 is written as 00 08.
void put16(std::string& bytes, Poco::UInt16 value)
{
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& bytes, Poco::UInt32 value)
{
    put16(bytes, static_cast<Poco::UInt16>(value & 0xFFFF));
    put16(bytes, static_cast<Poco::UInt16>(value >> 16));
}

// Guards the 32-bit fields of the format: a value above 4294967295 throws instead of being
// silently cut to its lower half.
Poco::UInt32 fit32(Poco::UInt64 value, const std::string& what)
{
    if (value > MAX_32)
        throw Poco::RangeException("Too large for a zip archive", what);
    return static_cast<Poco::UInt32>(value);
}

bool hasNonAscii(const std::string& name)
{
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

/// Reads the next chunk; a read error (not the end) is thrown.
std::size_t readChunk(std::istream& in, char* buffer, const std::string& name)
{
    in.read(buffer, static_cast<std::streamsize>(CHUNK));
    // A short last chunk sets eof and fail but not bad, and gcount() then tells how much arrived;
    // 0 means the end.
    if (in.bad())
        throw Poco::ReadFileException("Cannot read", name);
    return static_cast<std::size_t>(in.gcount());
}

void rewind(std::istream& in, const std::string& name)
{
    // The first pass ended with the fail bit set, and seekg() does nothing until that is cleared.
    in.clear();
    in.seekg(0);
    if (!in)
        throw Poco::ReadFileException("Cannot read again", name);
}

/// The raw deflate stream of zlib, which is what a zip entry holds.
class Deflater
{
public:
    Deflater()
    {
        // Negative window bits make zlib leave out its own header and checksum, which a zip entry
        // must not contain.
        if (deflateInit2(&stream, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Poco::IOException("Cannot start zlib");
    }
    ~Deflater() { deflateEnd(&stream); }

    // zlib's internal state belongs to this one z_stream; a copy would have it freed twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    /// Compresses the bytes (all of the rest with finish), handing every
    /// piece of output to sink.
    template <typename Sink>
    void feed(const char* data, std::size_t size, bool finish, Sink sink)
    {
        // zlib declares its input pointer non-const but only reads through it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = static_cast<uInt>(size);
        int result = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = static_cast<uInt>(output.size());
            result = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR is let through on purpose: if the last output filled the buffer exactly,
            // the loop runs once more, zlib has nothing to add, and sink gets 0 bytes. A full
            // buffer means more output may be waiting; with finish, only Z_STREAM_END says that
            // all of it is out.
            if (result == Z_STREAM_ERROR)
                throw Poco::IOException("zlib failed");
            sink(output.data(), output.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (finish && result != Z_STREAM_END));
    }

private:
    z_stream stream{};
    std::vector<char> output = std::vector<char>(CHUNK);
};

} // namespace

ZipWriter::ZipWriter(const std::string& path, Poco::UInt64 largestArchive)
    : path(path), largestArchive(largestArchive), out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc)
{
    if (!out)
        throw Poco::CreateFileException("Cannot write", path);
}

// Does not complete the archive: without finish() the file stays behind with no central directory.
ZipWriter::~ZipWriter() = default;

void ZipWriter::addDirectory(const std::string& name)
{
    Record record = startEntry(name, FOLDER_ATTRIBUTES);
    // A folder has no data, so its header is final as written and is not patched. The name is
    // written as given; the "/" that marks a folder in a zip has to be part of it.
    writeLocalHeader(record);
    records.push_back(record);
}

// The stream must be seekable and stand at its beginning, since a second pass starts from offset
// 0. Returns the MD5; the SHA-256 is kept in lastSha256 until the next file replaces it. Only the
// first pass advances the progress bar, so a file read twice counts once.
std::string ZipWriter::addFile(const std::string& name, std::istream& bytes, ProgressBar* progress)
{
    Record record = startEntry(name, FILE_ATTRIBUTES);
    writeLocalHeader(record);
    const Poco::UInt64 dataStart = position();
    Pass pass = writeDeflated(name, dataStart, bytes, progress);
    record.method = METHOD_DEFLATED;
    // "abc" deflates to 5 bytes and is stored as 3; an empty file deflates to 2 bytes and is
    // stored as none. A tie is stored too.
    if (pass.written >= pass.read) {
        // Already compressed data, or tiny files: storing them is smaller.
        // The stored bytes overwrite the deflated ones; what is left behind
        // them is overwritten by the next entry or cut off by finish().
        rewind(bytes, name);
        out.seekp(static_cast<std::streamoff>(dataStart));
        // Replaces the whole result of the first pass, so CRC and digests belong to the bytes that
        // really stay in the archive.
        pass = writeStored(name, bytes);
        record.method = METHOD_STORED;
    }
    record.crc = pass.crc;
    record.size = fit32(pass.read, name);
    record.compressedSize = fit32(pass.written, name);
    patchSizes(record);
    records.push_back(record);
    lastSha256 = pass.sha256;
    return pass.md5;
}

void ZipWriter::finish()
{
    const Poco::UInt64 centralStart = position();
    for (const Record& record : records)
        writeCentralRecord(record);
    const Poco::UInt64 centralEnd = position();
    std::string end;
    put32(end, END_OF_CENTRAL_DIRECTORY_SIGNATURE);
    put16(end, 0);
    put16(end, 0);
    // The same count twice, for this disk and for all disks, as the archive is a single volume.
    // The cast loses nothing because startEntry() stops at 65535 records.
    put16(end, static_cast<Poco::UInt16>(records.size()));
    put16(end, static_cast<Poco::UInt16>(records.size()));
    put32(end, fit32(centralEnd - centralStart, "central directory"));
    put32(end, fit32(centralStart, "central directory"));
    put16(end, 0);
    writeBytes(end);
    const Poco::UInt64 length = position();
    // The checks made while adding files leave out the central directory, so the full length is
    // tested once more here.
    checkLimit(length);
    // Closing writes out the last buffered bytes, so a full disk may show only now; the size below
    // is also right only after it.
    out.close();
    if (!out)
        throw Poco::WriteFileException("Cannot write", path);
    // Deflated bytes left behind a stored last entry can reach past the directory. If they end at
    // 1,000,300 and the directory ends at 1,000,150, the file is cut to 1,000,150.
    Poco::File file(path);
    if (file.getSize() > length)
        file.setSize(length);
}

// Makes every check before a byte is written, so a refused entry leaves the archive as it was. The
// header must be written right after this, since the current position is recorded as the entry's
// offset.
ZipWriter::Record ZipWriter::startEntry(const std::string& name, Poco::UInt32 externalAttributes)
{
    if (records.size() >= MAX_ENTRIES)
        throw Poco::RangeException("Too many entries for a zip archive", name);
    if (name.size() > 0xFFFF)
        throw Poco::RangeException("Name too long for a zip archive", name);
    Record record;
    record.name = name;
    record.flags = hasNonAscii(name) ? FLAG_UTF8_NAME : 0;
    record.externalAttributes = externalAttributes;
    record.offset = fit32(position(), name);
    return record;
}

ZipWriter::Pass ZipWriter::writeDeflated(const std::string& name, Poco::UInt64 dataStart, std::istream& in,
                                         ProgressBar* progress)
{
    Pass pass;
    Poco::MD5Engine md5;
    tw::util::Sha256 sha256;
    uLong crc = crc32(0L, Z_NULL, 0);
    Deflater deflater;
    std::vector<char> buffer(CHUNK);
    auto sink = [this, &pass](const char* data, std::size_t size) {
        writeBytes(data, size);
        pass.written += size;
    };
    for (;;) {
        const std::size_t got = readChunk(in, buffer.data(), name);
        if (got == 0)
            break;
        // CRC and digests cover the original bytes, not the deflated ones, so they do not depend
        // on how the entry is held.
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
        md5.update(buffer.data(), got);
        sha256.update(buffer.data(), got);
        pass.read += got;
        deflater.feed(buffer.data(), got, false, sink);
        if (progress)
            progress->advance(static_cast<Poco::Int64>(got));
        // The entry ends as the smaller of the deflated and the stored
        // bytes, and neither shrinks as more is read.
        checkLimit(dataStart + std::min(pass.read, pass.written));
    }
    deflater.feed(nullptr, 0, true, sink);
    // zlib holds output back until it is told to finish, so the count of written bytes is complete
    // only now.
    checkLimit(dataStart + std::min(pass.read, pass.written));
    pass.crc = static_cast<Poco::UInt32>(crc);
    pass.md5 = Poco::DigestEngine::digestToHex(md5.digest());
    pass.sha256 = sha256.hex();
    return pass;
}

// Needs no limit check of its own: it runs only when the stored size is no larger than the
// deflated one, and writeDeflated() has already tested that smaller size.
ZipWriter::Pass ZipWriter::writeStored(const std::string& name, std::istream& in)
{
    Pass pass;
    Poco::MD5Engine md5;
    tw::util::Sha256 sha256;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<char> buffer(CHUNK);
    for (;;) {
        const std::size_t got = readChunk(in, buffer.data(), name);
        if (got == 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
        md5.update(buffer.data(), got);
        sha256.update(buffer.data(), got);
        writeBytes(buffer.data(), got);
        pass.read += got;
    }
    pass.written = pass.read;
    pass.crc = static_cast<Poco::UInt32>(crc);
    pass.md5 = Poco::DigestEngine::digestToHex(md5.digest());
    pass.sha256 = sha256.hex();
    return pass;
}

// Overwrites the 18 bytes from method to uncompressed size. They start 8 bytes into the header,
// after the signature (4), the version (2) and the flags (2), and end just before the name length.
void ZipWriter::patchSizes(const Record& record)
{
    const Poco::UInt64 end = position();
    std::string sizes;
    put16(sizes, record.method);
    put16(sizes, FIXED_TIME);
    put16(sizes, FIXED_DATE);
    put32(sizes, record.crc);
    put32(sizes, record.compressedSize);
    put32(sizes, record.size);
    out.seekp(static_cast<std::streamoff>(record.offset + LOCAL_METHOD_OFFSET));
    writeBytes(sizes);
    // Without going back, the next entry would start inside this one. The position is the end of
    // the entry's data, which may lie before the end of the file.
    out.seekp(static_cast<std::streamoff>(end));
}

// A fixed part of 30 bytes, then the name. patchSizes() relies on this order of fields.
void ZipWriter::writeLocalHeader(const Record& record)
{
    std::string header;
    put32(header, LOCAL_HEADER_SIGNATURE);
    put16(header, VERSION_NEEDED);
    put16(header, record.flags);
    put16(header, record.method);
    put16(header, FIXED_TIME);
    put16(header, FIXED_DATE);
    put32(header, record.crc);
    put32(header, record.compressedSize);
    put32(header, record.size);
    put16(header, static_cast<Poco::UInt16>(record.name.size()));
    put16(header, 0);
    header += record.name;
    writeBytes(header);
}

// Repeats the values of the local header, so it must run after the record has its final method,
// CRC and sizes. The fixed part is 46 bytes.
void ZipWriter::writeCentralRecord(const Record& record)
{
    std::string header;
    put32(header, CENTRAL_HEADER_SIGNATURE);
    put16(header, VERSION_MADE_BY);
    put16(header, VERSION_NEEDED);
    put16(header, record.flags);
    put16(header, record.method);
    put16(header, FIXED_TIME);
    put16(header, FIXED_DATE);
    put32(header, record.crc);
    put32(header, record.compressedSize);
    put32(header, record.size);
    put16(header, static_cast<Poco::UInt16>(record.name.size()));
    put16(header, 0); // extra field
    put16(header, 0); // comment
    put16(header, 0); // disk
    put16(header, 0); // internal attributes
    put32(header, record.externalAttributes);
    put32(header, record.offset);
    header += record.name;
    writeBytes(header);
}

void ZipWriter::writeBytes(const std::string& bytes)
{
    writeBytes(bytes.data(), bytes.size());
}

void ZipWriter::writeBytes(const char* data, std::size_t size)
{
    out.write(data, static_cast<std::streamsize>(size));
    if (!out)
        throw Poco::WriteFileException("Cannot write", path);
}

// Takes a length the archive will have at least, so a hopeless one stops early. Exactly
// largestArchive bytes are still allowed.
void ZipWriter::checkLimit(Poco::UInt64 leastLength) const
{
    if (leastLength > largestArchive)
        throw ArchiveTooLargeException("More than " + std::to_string(largestArchive) + " bytes", path);
}

Poco::UInt64 ZipWriter::position()
{
    const std::streamoff at = out.tellp();
    // tellp() gives -1 once the stream has failed; cast to unsigned, that would become a huge
    // offset.
    if (at < 0)
        throw Poco::WriteFileException("Cannot write", path);
    return static_cast<Poco::UInt64>(at);
}

} // namespace tw::publish
