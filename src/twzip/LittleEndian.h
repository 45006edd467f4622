#pragma once

#include <Poco/Types.h>

#include <cstddef>
#include <string>

namespace tw::zip::LittleEndian {

/// The number of size bytes at bytes[at], lowest byte first, as a zip
/// stores its numbers. The caller has checked that they are there.
inline Poco::UInt64 get(const std::string& bytes, std::size_t at, std::size_t size)
{
    Poco::UInt64 value = 0;
    for (std::size_t i = size; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

/// Appends the lowest size bytes of value, lowest first.
inline void put(std::string& out, Poco::UInt64 value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

} // namespace tw::zip::LittleEndian
