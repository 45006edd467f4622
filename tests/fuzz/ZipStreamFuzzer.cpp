// A package as it comes from the network, read front to back in the pieces
// the sockets happen to give: each entry inflated as it arrives, then the
// directory held to what came. The reader must neither crash, nor read
// outside its bytes, nor hand on more than an entry's sizes say; a package
// that passes must read the same when taken up at an entry boundary.
#include "FuzzCheck.h"
#include "ZipStreamReader.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using tw::fuzz::require;
using tw::zip::StreamedEntry;
using tw::zip::ZipStreamReader;

namespace {

/// The bytes of each entry, and a check that begin and end come in pairs.
class Entries : public ZipStreamReader::Listener
{
public:
    void beginEntry(const StreamedEntry& entry) override
    {
        require(!open, "an entry begins after the last one ended");
        open = true;
        bytes.emplace_back();
        // Zeros when a data descriptor gives the sizes: no bound before its end.
        bound = (entry.flags & tw::zip::ZipRecords::FLAG_DATA_DESCRIPTOR) != 0 ? ~std::uint64_t{0} : entry.uncompressedSize;
    }

    void entryData(const char* data, std::size_t size) override
    {
        require(open, "data comes inside an entry");
        bytes.back().append(data, size);
        require(bytes.back().size() <= bound, "an entry hands on no more than its local record says");
    }

    void endEntry(const StreamedEntry& entry) override
    {
        require(open, "an entry ends after it began");
        open = false;
        require(bytes.back().size() == entry.uncompressedSize, "an entry ends with as many bytes as its sizes say");
    }

    std::vector<std::string> bytes;
    bool open = false;

private:
    std::uint64_t bound = 0;
};

/// Piece sizes from 1 to 64 KiB, the same for the same input and another
/// for every mutation of it, so the seeds stay plain zips.
class Pieces
{
public:
    explicit Pieces(const std::string& input)
    {
        for (const char c : input)
            state = (state ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }

    std::size_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const unsigned shift = static_cast<unsigned>(state >> 60); // 0..15
        return 1 + static_cast<std::size_t>((state >> 20) & ((1ULL << shift) - 1));
    }

private:
    std::uint64_t state = 0xcbf29ce484222325ULL;
};

/// Feeds bytes from start on; the offsets where an entry had just ended.
std::vector<std::uint64_t> feedAll(ZipStreamReader& reader, const std::string& file, std::size_t start, Pieces& pieces)
{
    std::vector<std::uint64_t> boundaries;
    std::size_t at = start;
    while (at < file.size()) {
        const std::size_t offered = std::min(pieces.next(), file.size() - at);
        const std::size_t before = reader.entries().size();
        const std::size_t used = reader.feed(file.data() + at, offered);
        require(used > 0 && used <= offered, "each feed reads some of what it is offered, and no more");
        at += used;
        require(reader.offset() == at, "the offset counts the bytes read");
        require(reader.entries().size() <= before + 1, "a feed returns after an entry's end");
        if (reader.entries().size() > before)
            boundaries.push_back(at);
    }
    return boundaries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    Pieces pieces(file);
    Entries whole;
    std::vector<std::uint64_t> boundaries;
    std::vector<StreamedEntry> entries;
    try {
        ZipStreamReader reader(whole, size);
        boundaries = feedAll(reader, file, 0, pieces);
        reader.finish();
        entries = reader.entries();
    } catch (const Poco::DataFormatException&) {
        // Not a package that can be read as it comes: fetched and read whole.
        return 0;
    }
    require(!whole.open, "every entry that began has ended");
    require(whole.bytes.size() == entries.size(), "each entry read is told");
    if (entries.empty())
        return 0;

    const std::size_t done = entries.size() / 2;
    const std::uint64_t start = done == 0 ? 0 : entries[done - 1].localEnd;
    require(done == 0 || boundaries[done - 1] == start, "an entry ends where a feed returned");
    Entries rest;
    ZipStreamReader resumed(rest, size, start, std::vector<StreamedEntry>(entries.begin(), entries.begin() + done));
    require(resumed.betweenEntries(), "a boundary is a place to take the stream up");
    feedAll(resumed, file, static_cast<std::size_t>(start), pieces);
    resumed.finish();
    require(rest.bytes == std::vector<std::string>(whole.bytes.begin() + done, whole.bytes.end()),
            "taken up at an entry boundary, the rest reads the same");
    return 0;
}
