#pragma once

#include "ZipRecords.h"

#include <Poco/Exception.h>
#include <Poco/Types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tw::zip {

/// A zip whose records cannot be told apart as they arrive: a stored entry
/// whose size only a data descriptor gives. Whoever reads it must have the
/// whole file and its directory first.
POCO_DECLARE_EXCEPTION(, NotStreamableException, Poco::DataFormatException)

/// One entry as it came in the stream.
struct StreamedEntry : ZipRecords::Entry
{
    /// Where the next record starts: after the data and any descriptor.
    Poco::UInt64 localEnd = 0;
};

/// Reads a zip front to back, as its bytes arrive from the network, and
/// hands each entry's inflated bytes on without the file ever being whole
/// anywhere. Each entry's CRC and sizes are checked at its end, against
/// its local record or the data descriptor after it; the central directory
/// at the end must then name exactly the entries that came, in their
/// order, at their offsets, with their method, CRC and sizes. The stream
/// is held to its declared length: a record that reaches past it, or a
/// directory longer than CentralDirectory allows, ends it, and so do more
/// entries than such a directory can name. An entry hands on no more
/// bytes than its local record's size. Every fault throws
/// Poco::DataFormatException (NotStreamableException for an entry that
/// can only be read from a whole file).
class ZipStreamReader
{
public:
    /// Told of each entry in turn; may throw to end the stream.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /// At the entry's first data byte. The CRC and sizes are the local
        /// record's: zeros when a data descriptor gives them.
        virtual void beginEntry(const StreamedEntry& entry) = 0;
        virtual void entryData(const char* bytes, std::size_t size) = 0;
        /// After its last byte, its CRC and sizes checked and now known.
        virtual void endEntry(const StreamedEntry& entry) = 0;
    };

    /// A stream of packageSize bytes, taken up at start, where a local
    /// record or the directory begins, after the entries done (those a
    /// cut-off stream had read before start). Throws
    /// Poco::DataFormatException when start lies past the end, or the
    /// entries done do not follow one another from the first byte to start.
    ZipStreamReader(Listener& listener, Poco::UInt64 packageSize, Poco::UInt64 start = 0,
                    std::vector<StreamedEntry> done = {});
    ~ZipStreamReader();

    ZipStreamReader(const ZipStreamReader&) = delete;
    ZipStreamReader& operator=(const ZipStreamReader&) = delete;

    /// Reads from the front of bytes, and returns after the end of an
    /// entry, so that the caller can take note of a place to go on from;
    /// returns how many bytes it read.
    std::size_t feed(const char* bytes, std::size_t size);

    /// The bytes of the stream read so far, from its start.
    Poco::UInt64 offset() const { return position; }

    /// Whether the stream stands at the start of a record: between two
    /// entries, or before the directory, a place to take it up again.
    bool betweenEntries() const;

    /// After the stream's last byte: checks the directory against the
    /// entries that came. Throws Poco::DataFormatException.
    void finish();

    /// The entries read, those done before the start among them, in order.
    const std::vector<StreamedEntry>& entries() const { return read; }

private:
    enum class State
    {
        Record,
        Data,
        Descriptor,
        Directory,
    };

    std::size_t readRecord(const char* bytes, std::size_t size);
    std::size_t readData(const char* bytes, std::size_t size);
    std::size_t readStored(const char* bytes, std::size_t size);
    std::size_t readDeflated(const char* bytes, std::size_t size);
    std::size_t readDescriptor(const char* bytes, std::size_t size);
    std::size_t readDirectory(const char* bytes, std::size_t size);
    void beginEntry();
    void endData();
    void endEntry();
    void countNamed(const StreamedEntry& entry);
    void pass(const char* bytes, std::size_t size);
    std::size_t gather(const char* bytes, std::size_t size, std::size_t wanted);

    struct Inflation;

    Listener& listener;
    Poco::UInt64 packageSize;
    Poco::UInt64 position;
    State state = State::Record;
    /// A record's bytes while they come in pieces.
    std::string pending;
    StreamedEntry current;
    bool zip64 = false;
    bool sizesAfter = false;
    Poco::UInt64 dataIn = 0;
    Poco::UInt64 dataOut = 0;
    Poco::UInt32 crc = 0;
    std::unique_ptr<Inflation> inflation;
    /// The bytes that the directory needs to name the entries so far.
    Poco::UInt64 named = 0;
    Poco::UInt64 directoryStart = 0;
    std::string directory;
    std::vector<StreamedEntry> read;
};

} // namespace tw::zip
