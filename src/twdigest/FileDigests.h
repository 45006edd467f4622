#pragma once

#include <functional>
#include <string>

/// Digests of whole files, read in blocks.
namespace tw::util::FileDigests {

/// MD5 of the file's bytes as 32 lower-case hex digits, streamed in
/// 64 KiB blocks; "" when the file cannot be read (missing, a folder, no
/// rights, a read error). Never throws.
std::string calculateMD5(const std::string& path);

/// The same, giving up once stopped() returns true: it is asked before
/// every block, so a stop from another thread takes effect within one
/// block. A digest given up is "".
std::string calculateMD5(const std::string& path, const std::function<bool()>& stopped);

/// SHA-256 of the file's bytes as 64 lower-case hex digits, read as
/// calculateMD5 reads; "" when the file cannot be read. Never throws.
std::string calculateSha256(const std::string& path);

} // namespace tw::util::FileDigests
