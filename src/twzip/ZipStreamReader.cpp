#include "ZipStreamReader.h"

#include "CentralDirectory.h"
#include "LittleEndian.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace tw::zip {

POCO_IMPLEMENT_EXCEPTION(NotStreamableException, Poco::DataFormatException, "Not readable as a stream")

namespace {

using namespace ZipRecords;

const std::size_t INFLATE_PIECE = 64 * 1024;
/// The most bytes read in one step: zlib's calls count in 32 bits.
const std::size_t STEP = std::size_t{1} << 30;
/// The end of a zip after its directory: the ZIP64 records and the end
/// record with the longest comment.
const Poco::UInt64 LONGEST_END = ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE + END_SIZE + LONGEST_COMMENT;

[[noreturn]] void malformed(const std::string& why, const std::string& name = "")
{
    throw Poco::DataFormatException("The package is malformed: " + why, name);
}

/// The sizes of a local record's ZIP64 field, for those its plain fields
/// leave at their overflow value; whether it has one at all.
bool readZip64Sizes(const std::string& extra, StreamedEntry& entry)
{
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const auto id = static_cast<Poco::UInt16>(LittleEndian::get(extra, at, 2));
        const auto length = static_cast<std::size_t>(LittleEndian::get(extra, at + 2, 2));
        if (extra.size() - at - 4 < length)
            malformed("an extra field runs past its record", entry.name);
        if (id == ZIP64_EXTRA) {
            std::size_t field = at + 4;
            const std::size_t end = field + length;
            for (Poco::UInt64* size : {&entry.uncompressedSize, &entry.compressedSize}) {
                if (*size != NO_32)
                    continue;
                if (end - field < 8)
                    malformed("a ZIP64 field lacks a size", entry.name);
                *size = LittleEndian::get(extra, field, 8);
                field += 8;
            }
            return true;
        }
        at += 4 + length;
    }
    return false;
}

} // namespace

struct ZipStreamReader::Inflation
{
    z_stream stream{};
    std::vector<char> out = std::vector<char>(INFLATE_PIECE);

    Inflation()
    {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            throw Poco::SystemException("zlib cannot inflate");
    }
    ~Inflation() { inflateEnd(&stream); }

    Inflation(const Inflation&) = delete;
    Inflation& operator=(const Inflation&) = delete;
};

ZipStreamReader::ZipStreamReader(Listener& listener, Poco::UInt64 packageSize, Poco::UInt64 start,
                                 std::vector<StreamedEntry> done)
    : listener(listener), packageSize(packageSize), position(start), read(std::move(done))
{
    if (start > packageSize)
        malformed("it is taken up past its end");
    // The entries done come from the drive: they must tile the stream from
    // its first byte to start, or bytes between them were never read.
    Poco::UInt64 end = 0;
    for (const StreamedEntry& entry : read) {
        if (entry.localOffset != end || entry.localEnd <= entry.localOffset)
            malformed("the entries done before do not follow one another", entry.name);
        end = entry.localEnd;
        countNamed(entry);
    }
    if (end != start)
        malformed("it is taken up where no entry done ends");
}

ZipStreamReader::~ZipStreamReader() = default;

bool ZipStreamReader::betweenEntries() const
{
    return state == State::Record && pending.empty();
}

std::size_t ZipStreamReader::feed(const char* bytes, std::size_t size)
{
    if (size > packageSize - position)
        malformed("more bytes than its size of " + std::to_string(packageSize));
    const std::size_t entriesBefore = read.size();
    std::size_t used = 0;
    while (used < size && read.size() == entriesBefore) {
        const char* at = bytes + used;
        const std::size_t left = std::min(size - used, STEP);
        switch (state) {
        case State::Record:
            used += readRecord(at, left);
            break;
        case State::Data:
            used += readData(at, left);
            break;
        case State::Descriptor:
            used += readDescriptor(at, left);
            break;
        case State::Directory:
            used += readDirectory(at, left);
            break;
        }
    }
    return used;
}

/// Takes bytes into pending until it holds wanted of them.
std::size_t ZipStreamReader::gather(const char* bytes, std::size_t size, std::size_t wanted)
{
    const std::size_t taken = wanted > pending.size() ? std::min(size, wanted - pending.size()) : 0;
    pending.append(bytes, taken);
    position += taken;
    return taken;
}

std::size_t ZipStreamReader::readRecord(const char* bytes, std::size_t size)
{
    std::size_t taken = gather(bytes, size, 4);
    if (pending.size() < 4)
        return taken;
    const auto signature = static_cast<Poco::UInt32>(LittleEndian::get(pending, 0, 4));
    const Poco::UInt64 recordStart = position - pending.size();
    if (signature == CENTRAL_HEADER_SIGNATURE || signature == END_SIGNATURE || signature == ZIP64_END_SIGNATURE) {
        directoryStart = recordStart;
        if (packageSize - directoryStart > CentralDirectory::LONGEST_DIRECTORY + LONGEST_END)
            malformed("its directory is longer than a package's can be");
        directory = pending;
        pending.clear();
        state = State::Directory;
        return taken;
    }
    if (signature != LOCAL_HEADER_SIGNATURE)
        malformed("a record of no kind at offset " + std::to_string(recordStart));
    taken += gather(bytes + taken, size - taken, LOCAL_HEADER_SIZE);
    if (pending.size() < LOCAL_HEADER_SIZE)
        return taken;
    const std::size_t whole = LOCAL_HEADER_SIZE + LittleEndian::get(pending, LOCAL_NAME_LENGTH_AT, 2) +
                              LittleEndian::get(pending, LOCAL_EXTRA_LENGTH_AT, 2);
    if (whole > packageSize - recordStart)
        malformed("a local record runs past the end");
    taken += gather(bytes + taken, size - taken, whole);
    if (pending.size() == whole)
        beginEntry();
    return taken;
}

void ZipStreamReader::beginEntry()
{
    const std::optional<LocalHeader> header = readLocalHeader(pending);
    current = StreamedEntry();
    current.name = header->name;
    current.versionNeeded = static_cast<Poco::UInt16>(LittleEndian::get(pending, 4, 2));
    current.flags = header->flags;
    current.method = header->method;
    current.crc = header->crc;
    current.compressedSize = header->compressedSize;
    current.uncompressedSize = header->uncompressedSize;
    current.localOffset = position - pending.size();
    zip64 = readZip64Sizes(pending.substr(LOCAL_HEADER_SIZE + header->name.size()), current);
    sizesAfter = header->sizesAfterData();
    pending.clear();

    countNamed(current);
    if ((current.flags & ENCRYPTED_FLAGS) != 0)
        malformed("an encrypted entry", current.name);
    if (current.method != METHOD_STORED && current.method != METHOD_DEFLATED)
        malformed("an entry of compression method " + std::to_string(current.method), current.name);
    if (current.method == METHOD_STORED && sizesAfter)
        throw NotStreamableException("A stored entry whose size follows its data", current.name);
    if (current.method == METHOD_STORED && current.compressedSize != current.uncompressedSize)
        malformed("a stored entry of two sizes", current.name);
    if (!sizesAfter && current.compressedSize > packageSize - position)
        malformed("an entry runs past the end", current.name);
    if (sizesAfter) {
        current.crc = 0;
        current.compressedSize = 0;
        current.uncompressedSize = 0;
    }
    dataIn = 0;
    dataOut = 0;
    crc = static_cast<Poco::UInt32>(crc32(0, nullptr, 0));
    if (current.method == METHOD_DEFLATED) {
        if (!inflation)
            inflation = std::make_unique<Inflation>();
        else
            inflateReset(&inflation->stream);
    }
    state = State::Data;
    listener.beginEntry(current);
    // A stored entry without bytes has ended with its record.
    if (current.method == METHOD_STORED && current.compressedSize == 0)
        endData();
}

/// Each entry kept costs memory until finish(): no more are taken than the
/// longest directory can name, whatever the package's size.
void ZipStreamReader::countNamed(const StreamedEntry& entry)
{
    named += CENTRAL_HEADER_SIZE + entry.name.size();
    if (named > CentralDirectory::LONGEST_DIRECTORY)
        malformed("more entries than its directory can name", entry.name);
}

void ZipStreamReader::pass(const char* bytes, std::size_t size)
{
    if (size == 0)
        return;
    // A few bytes of deflate stream can stand for gigabytes: the record's
    // size bounds what is handed on, not only what passes at the end.
    if (!sizesAfter && size > current.uncompressedSize - dataOut)
        malformed("an entry inflates past its size", current.name);
    crc = static_cast<Poco::UInt32>(crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(size)));
    dataOut += size;
    listener.entryData(bytes, size);
}

std::size_t ZipStreamReader::readData(const char* bytes, std::size_t size)
{
    return current.method == METHOD_STORED ? readStored(bytes, size) : readDeflated(bytes, size);
}

std::size_t ZipStreamReader::readStored(const char* bytes, std::size_t size)
{
    const auto taken = static_cast<std::size_t>(std::min<Poco::UInt64>(size, current.compressedSize - dataIn));
    position += taken;
    dataIn += taken;
    pass(bytes, taken);
    if (dataIn == current.compressedSize)
        endData();
    return taken;
}

std::size_t ZipStreamReader::readDeflated(const char* bytes, std::size_t size)
{
    // The deflate stream marks its own end; without a descriptor it must
    // come exactly where the record's size says.
    const Poco::UInt64 most = sizesAfter ? packageSize - position : current.compressedSize - dataIn;
    const auto offered = static_cast<std::size_t>(std::min<Poco::UInt64>(size, most));
    if (offered == 0)
        malformed("an entry's data ends before its deflate stream", current.name);
    z_stream& stream = inflation->stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    stream.avail_in = static_cast<uInt>(offered);
    int result = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(inflation->out.data());
        stream.avail_out = static_cast<uInt>(inflation->out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            malformed("an entry's deflate stream is damaged", current.name);
        pass(inflation->out.data(), inflation->out.size() - stream.avail_out);
    } while (result != Z_STREAM_END && (stream.avail_in > 0 || stream.avail_out == 0) && result != Z_BUF_ERROR);
    const std::size_t taken = offered - stream.avail_in;
    position += taken;
    dataIn += taken;
    if (result == Z_STREAM_END)
        endData();
    return taken;
}

void ZipStreamReader::endData()
{
    if (sizesAfter) {
        state = State::Descriptor;
        return;
    }
    if (crc != current.crc)
        malformed("an entry's CRC does not match", current.name);
    if (dataOut != current.uncompressedSize || dataIn != current.compressedSize)
        malformed("an entry's sizes do not match", current.name);
    endEntry();
}

/// The CRC and the sizes, 8 bytes each in a ZIP64 entry, after a
/// signature that some writers leave out. Java's gives no ZIP64 field in
/// the local record and still writes 8 bytes once a size reaches the
/// ZIP64 mark, which 4 bytes could not have held anyway.
std::size_t ZipStreamReader::readDescriptor(const char* bytes, std::size_t size)
{
    const bool wide = zip64 || dataIn >= NO_32 || dataOut >= NO_32;
    const std::size_t sizes = wide ? 16 : 8;
    std::size_t taken = gather(bytes, size, 8);
    if (pending.size() < 8)
        return taken;
    const auto first = static_cast<Poco::UInt32>(LittleEndian::get(pending, 0, 4));
    const auto second = static_cast<Poco::UInt32>(LittleEndian::get(pending, 4, 4));
    // A CRC can be the signature's number; then a signature comes before it.
    const bool signed_ = first == DATA_DESCRIPTOR_SIGNATURE && (crc != DATA_DESCRIPTOR_SIGNATURE || second == crc);
    const std::size_t whole = (signed_ ? 8 : 4) + sizes;
    if (whole - pending.size() > packageSize - position)
        malformed("a data descriptor runs past the end", current.name);
    taken += gather(bytes + taken, size - taken, whole);
    if (pending.size() < whole)
        return taken;
    std::size_t at = signed_ ? 4 : 0;
    current.crc = static_cast<Poco::UInt32>(LittleEndian::get(pending, at, 4));
    current.compressedSize = LittleEndian::get(pending, at + 4, sizes / 2);
    current.uncompressedSize = LittleEndian::get(pending, at + 4 + sizes / 2, sizes / 2);
    pending.clear();
    if (crc != current.crc)
        malformed("an entry's CRC does not match its data descriptor", current.name);
    if (dataOut != current.uncompressedSize || dataIn != current.compressedSize)
        malformed("an entry's sizes do not match its data descriptor", current.name);
    endEntry();
    return taken;
}

void ZipStreamReader::endEntry()
{
    current.localEnd = position;
    state = State::Record;
    read.push_back(current);
    listener.endEntry(current);
}

std::size_t ZipStreamReader::readDirectory(const char* bytes, std::size_t size)
{
    directory.append(bytes, size);
    position += size;
    return size;
}

void ZipStreamReader::finish()
{
    if (state != State::Directory || position != packageSize)
        malformed("it ends before its central directory");
    const CentralDirectory::Location where = CentralDirectory::locate(directory, packageSize);
    if (where.offset != directoryStart)
        malformed("its directory is not where its entries end");
    const CentralDirectory named = CentralDirectory::read(directory.substr(0, static_cast<std::size_t>(where.size)), where);
    const std::vector<CentralDirectory::Entry>& listed = named.entries();
    if (listed.size() != read.size())
        malformed("its directory names " + std::to_string(listed.size()) + " entries, and " +
                  std::to_string(read.size()) + " came");
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const CentralDirectory::Entry& a = listed[i];
        const StreamedEntry& b = read[i];
        const bool same = a.name == b.name && a.localOffset == b.localOffset && a.method == b.method &&
                          a.crc == b.crc && a.compressedSize == b.compressedSize &&
                          a.uncompressedSize == b.uncompressedSize &&
                          (a.flags & FLAG_DATA_DESCRIPTOR) == (b.flags & FLAG_DATA_DESCRIPTOR);
        if (!same)
            malformed("its directory and its entries differ", b.name);
    }
}

} // namespace tw::zip
