#include "FileDigests.h"

#include "Md5.h"
#include "Sha256.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace tw::util::FileDigests {

namespace {

const std::size_t DIGEST_READ_BLOCK_SIZE = 64 * 1024;

/// The digest of a file's bytes by any engine with update() and hex(); ""
/// when the file cannot be read or stopped() says so.
template <typename Digest>
std::string digestOfFile(const std::string& path, Digest& digest, const std::function<bool()>& stopped)
{
    try {
        if (!Poco::File(path).isFile())
            return "";
    } catch (const Poco::Exception&) {
        return "";
    }
    // A block this large goes from the system straight into the buffer, one
    // system call each, and the stop flag is looked at once per block.
    std::vector<char> block(DIGEST_READ_BLOCK_SIZE);
    // u8path: on Windows the narrow path would be read in the ANSI code page,
    // and every file of a drive folder named outside it would seem damaged.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        return "";
    while (in) {
        if (stopped())
            return "";
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        digest.update(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return "";
    return digest.hex();
}

} // namespace

std::string calculateMD5(const std::string& path)
{
    return calculateMD5(path, [] { return false; });
}

std::string calculateMD5(const std::string& path, const std::function<bool()>& stopped)
{
    Md5 md5;
    return digestOfFile(path, md5, stopped);
}

std::string calculateSha256(const std::string& path)
{
    try {
        Sha256 sha256;
        return digestOfFile(path, sha256, [] { return false; });
    } catch (const Poco::Exception&) {
        return "";
    }
}

} // namespace tw::util::FileDigests
