/*
 * Builds an archive front to back through one output stream, whose write position marks where the
 * next record goes. A file's local header goes out before its CRC and sizes are known, then the
 * data follows in a deflating pass and, where that saves nothing, a storing pass over the same
 * place; only then are the header's fields filled in. Each entry's record also stays in memory, in
 * order, until finish() writes the central directory from them. Any seek back must therefore end
 * with the stream behind the last entry again.
 */
#include "ZipWriter.h"

#include "Sha256.h"
#include "ZipRecords.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace tw::zip {

POCO_IMPLEMENT_EXCEPTION(ArchiveTooLargeException, Poco::RangeException, "Archive too large")

namespace {

using namespace ZipRecords;

// Made by a Unix system, so that readers take the upper half of the
// external attributes as permission bits; version 2.0 of the format.
const Poco::UInt16 VERSION_MADE_BY = (3 << 8) | 20;
const Poco::UInt16 VERSION_NEEDED = 20;
const Poco::UInt16 FIXED_TIME = 0;
// 1980-01-01, the earliest date a zip can hold.
const Poco::UInt16 FIXED_DATE = (0 << 9) | (1 << 5) | 1;
// The unsigned suffix matters: octal 0100644 is 0x81A4, and shifted by 16 it gives 0x81A40000,
// more than a signed 32-bit int holds.
const Poco::UInt32 FILE_ATTRIBUTES = 0100644u << 16;
const Poco::UInt32 FOLDER_ATTRIBUTES = (040755u << 16) | 0x10;
const int DEFLATE_LEVEL = 9;
const std::size_t CHUNK = 64 * 1024;
// finish() casts the number of records to 16 bits; this limit, checked in startEntry(), keeps that
// cast from losing anything.
const std::size_t MAX_ENTRIES = 0xFFFF;
const Poco::UInt64 MAX_32 = 0xFFFFFFFFu;

// Throws rather than cutting off high bits: 0x100000005 would otherwise be recorded as 5. The
// second argument only names the culprit in the message.
Poco::UInt32 fit32(Poco::UInt64 value, const std::string& what)
{
    if (value > MAX_32)
        throw Poco::RangeException("Too large for a zip archive", what);
    return static_cast<Poco::UInt32>(value);
}

bool hasNonAscii(const std::string& name)
{
    for (char c : name) {
        // Where char is signed, a byte such as 0xC3 is negative and would never compare as 0x80 or
        // more without the cast.
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

/// Reads the next chunk; a read error (not the end) is thrown.
std::size_t readChunk(std::istream& in, char* buffer, const std::string& name)
{
    in.read(buffer, static_cast<std::streamsize>(CHUNK));
    // Reaching the end sets the fail bit too, so only bad() tells a real error apart. A short last
    // chunk is returned by its count, and the call after it returns 0.
    if (in.bad())
        throw Poco::ReadFileException("Cannot read", name);
    return static_cast<std::size_t>(in.gcount());
}

void rewind(std::istream& in, const std::string& name)
{
    // The pass before ran into the end of the stream, and seekg() does nothing while the fail bit
    // is set.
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
        // The negative window size makes zlib leave out its own header and checksum.
        if (deflateInit2(&stream, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Poco::IOException("Cannot start zlib");
    }
    ~Deflater() { deflateEnd(&stream); }

    // A z_stream points to state that deflateEnd() frees, so a copy would free it twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    /// Compresses the bytes (all of the rest with finish), handing every
    /// piece of output to sink.
    template <typename Sink>
    void feed(const char* data, std::size_t size, bool finish, Sink sink)
    {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = static_cast<uInt>(size);
        int result = Z_OK;
        // A full output buffer means that zlib may hold more: 100000 bytes of output come as 65536
        // and then 34464. If the output ended exactly at the buffer's edge, the extra call makes
        // no progress and returns Z_BUF_ERROR, which is harmless, so only Z_STREAM_ERROR throws.
        // The sink may be handed 0 bytes.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = static_cast<uInt>(output.size());
            result = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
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

/// What a pass over a file's bytes computes of them: the zip's CRC, and
/// the MD5 and SHA-256 that the file list gives.
class ZipWriter::FileDigests
{
public:
    void update(const char* data, std::size_t size)
    {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        md5.update(data, size);
        sha256.update(data, size);
    }

    // Call once, after the last update(): taking the MD5 digest ends its computation.
    void finish(Pass& pass)
    {
        pass.crc = static_cast<Poco::UInt32>(crc);
        pass.md5 = Poco::DigestEngine::digestToHex(md5.digest());
        pass.sha256 = sha256.hex();
    }

private:
    uLong crc = crc32(0L, Z_NULL, 0);
    Poco::MD5Engine md5;
    tw::util::Sha256 sha256;
};

ZipWriter::ZipWriter(const std::string& path, Poco::UInt64 largestArchive)
    : path(path), largestArchive(largestArchive), out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc)
{
    if (!out)
        throw Poco::CreateFileException("Cannot write", path);
}

// Does not call finish(), so a writer dropped early leaves a file without a central directory.
ZipWriter::~ZipWriter() = default;

void ZipWriter::addDirectory(const std::string& name)
{
    ZipRecords::Entry record = startEntry(name, FOLDER_ATTRIBUTES);
    writeLocalHeader(record);
    records.push_back(record);
}

std::string ZipWriter::addFile(const std::string& name, std::istream& bytes, const Progress& progress)
{
    ZipRecords::Entry record = startEntry(name, FILE_ATTRIBUTES);
    writeLocalHeader(record);
    const Poco::UInt64 dataStart = position();
    Pass pass = writeDeflated(name, dataStart, bytes, progress);
    record.method = METHOD_DEFLATED;
    // Equal sizes are stored too. An empty file deflates to 2 bytes, and 2 >= 0, so it is stored
    // with no data at all.
    if (pass.written >= pass.read) {
        // Already compressed data, or tiny files: storing them is smaller.
        // The stored bytes overwrite the deflated ones; what is left behind
        // them is overwritten by the next entry or cut off by finish().
        rewind(bytes, name);
        out.seekp(static_cast<std::streamoff>(dataStart));
        // Replaces the whole Pass, digests included, so that CRC, sizes and digests describe the
        // bytes now in the archive. No progress is passed on, as the first pass has already
        // counted every chunk.
        pass = writeStored(name, bytes);
        record.method = METHOD_STORED;
    }
    record.crc = pass.crc;
    record.uncompressedSize = fit32(pass.read, name);
    record.compressedSize = fit32(pass.written, name);
    patchSizes(record);
    records.push_back(record);
    lastSha256 = pass.sha256;
    return pass.md5;
}

void ZipWriter::finish()
{
    const Poco::UInt64 centralStart = position();
    for (const ZipRecords::Entry& record : records)
        writeCentralRecord(record);
    const Poco::UInt64 centralEnd = position();
    std::string end;
    appendEndRecord(end, static_cast<Poco::UInt16>(records.size()), fit32(centralEnd - centralStart, "central directory"),
                    fit32(centralStart, "central directory"));
    writeBytes(end);
    const Poco::UInt64 length = position();
    checkLimit(length);
    // Closing flushes what is still buffered, so a late write error shows here, and the size read
    // below is the real one.
    out.close();
    if (!out)
        throw Poco::WriteFileException("Cannot write", path);
    Poco::File file(path);
    // Overwritten deflated bytes can reach past the end record when the last file was stored;
    // readers look for that record at the end of the file.
    if (file.getSize() > length)
        file.setSize(length);
}

ZipRecords::Entry ZipWriter::startEntry(const std::string& name, Poco::UInt32 externalAttributes)
{
    if (records.size() >= MAX_ENTRIES)
        throw Poco::RangeException("Too many entries for a zip archive", name);
    if (name.size() > 0xFFFF)
        throw Poco::RangeException("Name too long for a zip archive", name);
    ZipRecords::Entry record;
    record.name = name;
    record.versionMadeBy = VERSION_MADE_BY;
    record.versionNeeded = VERSION_NEEDED;
    record.flags = hasNonAscii(name) ? FLAG_UTF8_NAME : 0;
    record.time = FIXED_TIME;
    record.date = FIXED_DATE;
    record.externalAttributes = externalAttributes;
    // Taken before the header is written, so the stream must stand where this entry begins.
    // patchSizes() and the central directory both rely on this offset.
    record.localOffset = fit32(position(), name);
    return record;
}

ZipWriter::Pass ZipWriter::writeDeflated(const std::string& name, Poco::UInt64 dataStart, std::istream& in,
                                         const Progress& progress)
{
    Pass pass;
    FileDigests digests;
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
        digests.update(buffer.data(), got);
        pass.read += got;
        deflater.feed(buffer.data(), got, false, sink);
        if (progress)
            progress(static_cast<Poco::Int64>(got));
        // The entry ends as the smaller of the deflated and the stored
        // bytes, and neither shrinks as more is read.
        checkLimit(dataStart + std::min(pass.read, pass.written));
    }
    // zlib holds output back until it is told to finish, so pass.written is complete only after
    // this call and the limit is checked once more. With dataStart 1000, 65536 bytes read and
    // 40000 written, the archive needs at least 41000 bytes.
    deflater.feed(nullptr, 0, true, sink);
    checkLimit(dataStart + std::min(pass.read, pass.written));
    digests.finish(pass);
    return pass;
}

// Needs no limit check of its own: it runs when the bytes read were the smaller count, and
// writeDeflated() has already checked that count.
ZipWriter::Pass ZipWriter::writeStored(const std::string& name, std::istream& in)
{
    Pass pass;
    FileDigests digests;
    std::vector<char> buffer(CHUNK);
    for (;;) {
        const std::size_t got = readChunk(in, buffer.data(), name);
        if (got == 0)
            break;
        digests.update(buffer.data(), got);
        writeBytes(buffer.data(), got);
        pass.read += got;
    }
    pass.written = pass.read;
    digests.finish(pass);
    return pass;
}

// The name is unchanged, so the rebuilt header has the same layout as the one on disk and its
// slice fits exactly over the old fields. The write position is put back afterwards, or the next
// entry would overwrite this one's data.
void ZipWriter::patchSizes(const ZipRecords::Entry& record)
{
    // The fields from the method to the sizes, now known, over those the
    // header was written with.
    const Poco::UInt64 end = position();
    std::string header;
    appendLocalHeader(header, record);
    out.seekp(static_cast<std::streamoff>(record.localOffset + LOCAL_METHOD_AT));
    writeBytes(header.substr(LOCAL_METHOD_AT, LOCAL_NAME_LENGTH_AT - LOCAL_METHOD_AT));
    out.seekp(static_cast<std::streamoff>(end));
}

void ZipWriter::writeLocalHeader(const ZipRecords::Entry& record)
{
    std::string header;
    appendLocalHeader(header, record);
    writeBytes(header);
}

void ZipWriter::writeCentralRecord(const ZipRecords::Entry& record)
{
    std::string header;
    appendCentralRecord(header, record);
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

// An archive of exactly the limit passes, and the default limit, the largest 64-bit value, can
// never be exceeded.
void ZipWriter::checkLimit(Poco::UInt64 leastLength) const
{
    if (leastLength > largestArchive)
        throw ArchiveTooLargeException("More than " + std::to_string(largestArchive) + " bytes", path);
}

Poco::UInt64 ZipWriter::position()
{
    const std::streamoff at = out.tellp();
    // tellp() gives -1 on a failed stream, which the cast would turn into a huge offset.
    if (at < 0)
        throw Poco::WriteFileException("Cannot write", path);
    return static_cast<Poco::UInt64>(at);
}

} // namespace tw::zip
