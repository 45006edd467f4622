#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace tw::util {

/// A file opened for writing, created or emptied, whose bytes go to the
/// system in blocks of BLOCK_SIZE: a stream of small writes, such as the
/// downloader's 4096-byte chunks, costs one system call per block instead
/// of one per write. At most one block is held in memory. Every byte is
/// hashed as its block goes to the file, so the file's MD5 is known
/// without reading it again.
class BufferedFileOutputStream : public std::ostream
{
public:
    static const std::size_t BLOCK_SIZE = 256 * 1024;

    /// Opens path (UTF-8) in binary mode. Throws Poco::CreateFileException
    /// (or Poco::FileAccessDeniedException) when it cannot be created or
    /// opened for writing.
    explicit BufferedFileOutputStream(const std::string& path);

    /// Writes what is still held and closes the file, as close() does.
    ~BufferedFileOutputStream() override;

    BufferedFileOutputStream(const BufferedFileOutputStream&) = delete;
    BufferedFileOutputStream& operator=(const BufferedFileOutputStream&) = delete;

    /// Writes what is held and returns once the file's bytes are on the
    /// device; the stream goes bad when that fails.
    void flushToDevice();

    /// Writes what is held and closes the file; the stream goes bad when
    /// either fails (a full disk, for one). Later writes fail.
    void close();

    /// After close(): the MD5 of every byte the file received, as 32
    /// lower-case hex digits; "" when the stream went bad or is still open.
    std::string md5() const;

private:
    class BlockBuf;
    std::unique_ptr<BlockBuf> buffer;
};

} // namespace tw::util
