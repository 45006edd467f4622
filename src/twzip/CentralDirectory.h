#pragma once

#include "ZipRecords.h"

#include <Poco/Types.h>

#include <string>
#include <vector>

namespace tw::zip {

/// The central directory of a zip package, read from the end of the file
/// without the rest of it: where each entry's local record lies, and what
/// it holds. ZIP64 records are read where the plain ones overflow. Every
/// number is held to the file it came from, since the bytes come from the
/// update folder: an entry's record lies wholly before the directory, and
/// no two records overlap.
class CentralDirectory
{
public:
    /// One file, folder or side entry of the package.
    struct Entry : ZipRecords::Entry
    {
        /// Where the next record (or the directory) starts: the bytes from
        /// localOffset on carry the entry's record, its data and any data
        /// descriptor after them.
        Poco::UInt64 localEnd = 0;
    };

    /// Where the directory lies in the file.
    struct Location
    {
        Poco::UInt64 offset = 0;
        Poco::UInt64 size = 0;
        Poco::UInt64 entries = 0;
    };

    /// How much of the end of a package is asked for first: room for the
    /// end record and the directory of a package of a few hundred files; a
    /// longer directory takes one more request.
    static constexpr Poco::UInt64 TAIL_BYTES = 64 * 1024;

    /// The most of a directory that is held in memory: the directory of
    /// a hundred thousand files. A longer one is no package of ours.
    static constexpr Poco::UInt64 LONGEST_DIRECTORY = 16 * 1024 * 1024;

    /// The directory's place, from the last tail.size() bytes of a file of
    /// fileSize bytes. Throws Poco::DataFormatException when the tail holds
    /// no end record that ends exactly at the end of the file, a ZIP64 end
    /// record lies outside the tail, the zip spans several disks, or the
    /// directory does not lie wholly before its end record or is longer
    /// than LONGEST_DIRECTORY.
    static Location locate(const std::string& tail, Poco::UInt64 fileSize);

    /// Reads the directory from its bytes (exactly location.size of them).
    /// Throws Poco::DataFormatException for a record that is malformed or
    /// points outside the part of the file before the directory, a count
    /// that does not match, two entries of one name or one place, or an
    /// encrypted entry.
    static CentralDirectory read(const std::string& bytes, const Location& location);

    /// In the order of their records in the file.
    const std::vector<Entry>& entries() const { return byOffset; }

    /// The entry of this name; null when the package has none.
    const Entry* find(const std::string& name) const;

    const Location& location() const { return where; }

private:
    static Location locateEnd(const std::string& tail, Poco::UInt64 fileSize);

    std::vector<Entry> byOffset;
    Location where;
};

} // namespace tw::zip
