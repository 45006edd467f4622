#pragma once

#include "ZipStreamReader.h"

#include <Poco/Types.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::updater {

/// What ".tmp/<md5>/<package>.unpacking" says of a package unpacked while
/// it downloads: where the stream was taken to, with the digests of its
/// bytes so far, and each entry that came whole, so that a cut-off try is
/// taken up at the next entry; and, once every check has passed, that the
/// unpack folder holds the whole package. Text, a line per fact, ending
/// with "end", so that one cut short is never taken for a whole one:
///
///     duzivedi unpacking 1
///     source <hex>                 (the validators of the file on the host)
///     offset <bytes of the package read>
///     md5 <ResumableDigest state>
///     sha256 <ResumableDigest state>          (a signed package)
///     entry <offset> <end> <method> <flags> <crc> <compressed> <size> <kind> <md5> <sha256> <text> <name>
///     excerpt                      (the records of some files, fetched apart)
///     verified                     (the package is whole and checked)
///     end
///
/// kind is "file", "dir" or "side"; digests and the side entry's text are
/// "-" where there are none; names, texts and the source are hex, so that
/// no byte of a package's name can change the lines.
struct UnpackingRecord
{
    enum class Kind
    {
        File,
        Directory,
        SideEntry,
    };

    struct Entry
    {
        tw::zip::StreamedEntry streamed;
        Kind kind = Kind::File;
        std::string md5;
        std::string sha256;
        std::string text;
    };

    std::string source;
    Poco::UInt64 offset = 0;
    std::string md5State;
    std::string sha256State;
    std::vector<Entry> entries;
    bool excerpt = false;
    bool verified = false;

    /// Written beside path, then renamed over it. Throws Poco::Exception.
    void write(const std::string& path) const;

    /// The record at path; nothing when there is none. Read from the
    /// drive, it is held to what a package can hold: every name passes the
    /// checks an entry's name passes when it is unpacked, the entries lie
    /// one after the other before the offset, and digests are hex of their
    /// length. Throws Poco::DataFormatException for any other text.
    static std::optional<UnpackingRecord> read(const std::string& path);
};

} // namespace tw::updater
