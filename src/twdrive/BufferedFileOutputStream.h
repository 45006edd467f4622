#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace tw::util {

/// A file opened for writing, created or emptied, whose bytes go to the
/// system in blocks of BLOCK_SIZE: a stream of small writes, such as the
/// downloader's 4096-byte chunks, costs one system call per block instead
/// of one per write. Every byte is hashed as its block goes to the file, so
/// the file's MD5 is known without reading it again. Once a file outgrows
/// one block, the blocks are written and hashed on a thread of the
/// stream's own while the next ones fill, so the writing thread pays for
/// neither; at most QUEUED_BLOCKS + 2 blocks are held in memory. A write
/// error shows at a later block handed over or at close().
class BufferedFileOutputStream : public std::ostream
{
public:
    static const std::size_t BLOCK_SIZE = 256 * 1024;
    /// Blocks handed to the writer thread and not yet written, at most. A
    /// short queue makes the two threads wait for each other at every block
    /// on a busy machine (on two cores, the transfer, the digest and the
    /// server take turns); 4 MiB let a 1 GiB download run about a fifth
    /// faster than one block in hand.
    static const std::size_t QUEUED_BLOCKS = 16;

    enum class Opening
    {
        /// The file is created or emptied.
        Replace,
        /// The bytes go after those the file holds (a download resumed),
        /// and the digests cover the file from its first byte: the kept
        /// bytes are read once, before the first new one is hashed.
        Continue,
    };

    /// Opens path (UTF-8) in binary mode. Throws Poco::CreateFileException
    /// (or Poco::FileAccessDeniedException) when it cannot be created or
    /// opened for writing.
    explicit BufferedFileOutputStream(const std::string& path, Opening opening = Opening::Replace);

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

    /// After close(): the MD5 of every byte the file received (and of the
    /// kept ones it continues), as 32 lower-case hex digits; "" when the
    /// stream went bad or is still open.
    std::string md5() const;

    /// Hashes every byte with SHA-256 too, where a signature vouches for a
    /// file by it; to be called before the first write.
    void alsoSha256();

    /// After close(), with alsoSha256: the SHA-256 of every byte, as 64
    /// lower-case hex digits; "" otherwise.
    std::string sha256() const;

    /// Whether the stream went bad because the drive had no room for its
    /// bytes (DriveFullException), rather than for another error.
    bool driveFull() const;

private:
    class BlockBuf;
    std::unique_ptr<BlockBuf> buffer;
};

} // namespace tw::util
