#pragma once

#include "ByteRange.h"
#include "CentralDirectory.h"
#include "FileList.h"

#include <Poco/Types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::util {
class BufferedFileOutputStream;
}

namespace tw::updater {

/// Some files of a published package, with their side entries, fetched
/// without the rest of it: which bytes of the package hold them, and a zip
/// of their own made from those bytes, which the installation unpacks and
/// checks as it does a whole package. The local records are copied as the
/// package has them, so every check of an entry (its CRC, its sizes, its
/// side entry) still applies.
class PackageExcerpt
{
public:
    /// Records closer than this are fetched in one request: a request and
    /// its answer's headers cost about as much as a few KiB of data.
    static constexpr Poco::UInt64 MERGE_GAP = 16 * 1024;

    /// The files with their side entries. Throws Poco::DataFormatException
    /// when the directory does not agree with the file list: a file or its
    /// side entry missing, a file of another size, sizes or places a plain
    /// zip cannot hold.
    PackageExcerpt(const tw::zip::CentralDirectory& directory, const ListedFiles& files);

    /// The bytes to fetch, neighbouring records merged, in ascending order.
    const std::vector<ByteRange>& ranges() const { return merged; }
    /// The bytes of all ranges together.
    Poco::UInt64 bytesToFetch() const;
    /// The files it holds, without their side entries.
    const ListedFiles& files() const { return wanted; }
    /// The bytes of the excerpt's zip: its records, their directory and
    /// its end record. Throws Poco::DataFormatException when they are more
    /// than a plain zip holds.
    Poco::UInt64 zipSize() const;

    /// Writes the excerpt's zip from the bytes of its ranges, handed in
    /// order, each range whole.
    class Writer
    {
    public:
        /// Where the zip's bytes go, in order; may throw to end the writing.
        using Sink = std::function<void(const char* bytes, std::size_t size)>;

        /// Creates or empties path. Throws Poco::CreateFileException.
        Writer(const PackageExcerpt& excerpt, const std::string& path);
        /// Hands the zip to out instead of a file: nothing is written.
        Writer(const PackageExcerpt& excerpt, Sink out);
        ~Writer();

        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        /// The next bytes of the ranges. Throws Poco::DataFormatException
        /// when a local record does not start as the directory says (its
        /// signature, name, method, CRC and sizes), Poco::WriteFileException.
        void write(const char* bytes, std::size_t size);

        /// Once every byte of every range was written: the directory and
        /// end record, then the file is closed. Throws
        /// Poco::DataFormatException when bytes are missing,
        /// Poco::WriteFileException.
        void finish();

    private:
        void checkLocalHeader(const tw::zip::CentralDirectory::Entry& entry);
        void writeDirectory();
        void put(const char* bytes, std::size_t size);

        const PackageExcerpt& excerpt;
        std::string path;
        std::unique_ptr<tw::util::BufferedFileOutputStream> file;
        Sink out;
        /// Where in the package the next byte handed in lies.
        std::size_t range = 0;
        Poco::UInt64 position = 0;
        std::size_t record = 0;
        /// The start of the record being copied, until its name is there.
        std::string header;
        Poco::UInt64 written = 0;
        std::vector<Poco::UInt64> newOffsets;
    };

private:
    /// Sorted by their place in the package.
    std::vector<tw::zip::CentralDirectory::Entry> records;
    std::vector<ByteRange> merged;
    ListedFiles wanted;
};

} // namespace tw::updater
