#pragma once

#include <Poco/Types.h>

#include <optional>
#include <string>

namespace tw::updater {

/// Bytes first to last of a file, both included, as a Range header names them.
struct ByteRange
{
    Poco::UInt64 first = 0;
    Poco::UInt64 last = 0;

    Poco::UInt64 size() const { return last - first + 1; }
    bool operator==(const ByteRange& other) const { return first == other.first && last == other.last; }
};

/// What a Content-Range header says: the bytes sent, of a file of total bytes.
struct ContentRange
{
    ByteRange range;
    Poco::UInt64 total = 0;

    /// "bytes <first>-<last>/<total>" with first <= last < total, digits
    /// only; nothing for anything else (an unknown total "*" included).
    static std::optional<ContentRange> parse(const std::string& header);
};

} // namespace tw::updater
