#include "BufferedFileOutputStream.h"

#include "DriveSpace.h"
#include "Md5.h"
#include "OutputFile.h"
#include "Sha256.h"

#include <Poco/Exception.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tw::util {

/// Collects writes in one block while the blocks before it go to the file
/// and through the digest on a writer thread of the stream's own: the
/// thread that fills the stream (the download's transfer) waits for neither
/// the system call nor the MD5 unless it runs QUEUED_BLOCKS blocks ahead of
/// the writer. A file that never fills a block is written on the calling
/// thread when it closes, so small files start no thread.
class BufferedFileOutputStream::BlockBuf : public std::streambuf
{
public:
    BlockBuf(const std::string& path, Opening opening)
        : keptBytes(opening == Opening::Continue ? sizeOf(path) : 0),
          file(path, opening == Opening::Continue ? OutputFile::Mode::Append : OutputFile::Mode::Replace),
          block(BLOCK_SIZE)
    {
        setp(block.data(), block.data() + block.size());
    }

    ~BlockBuf() override { close(); }

    bool flushToDevice()
    {
        if (!writeHeld())
            return false;
        try {
            file.flushToDevice();
            return true;
        } catch (const DriveFullException&) {
            full = true;
            return failed();
        } catch (const Poco::Exception&) {
            return failed();
        }
    }

    /// False when the held bytes or the close failed.
    bool close()
    {
        if (closed)
            return !broken;
        const bool written = writeHeld();
        stopWriter();
        closed = true;
        if (!hashKept())
            failed();
        setp(nullptr, nullptr);
        try {
            file.close();
        } catch (const DriveFullException&) {
            full = true;
            failed();
        } catch (const Poco::Exception&) {
            failed();
        }
        if (written && !broken) {
            digest = md5.hex();
            if (sha256)
                sha256Digest = sha256->hex();
        }
        return written && !broken;
    }

    const std::string& fileMd5() const { return digest; }
    const std::string& fileSha256() const { return sha256Digest; }
    bool driveFull() const { return full; }

    /// Before the first byte: the writer thread reads it unlocked.
    void alsoSha256() { sha256 = std::make_unique<Sha256>(); }

protected:
    int_type overflow(int_type c) override
    {
        if (closed || !handOffHeld())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return !closed && writeHeld() ? 0 : -1; }

private:
    bool failed()
    {
        broken = true;
        return false;
    }

    std::size_t held() const { return static_cast<std::size_t>(pptr() - pbase()); }

    /// Queues the held bytes for the writer thread and goes on filling a
    /// block the writer is done with.
    bool handOffHeld()
    {
        if (broken)
            return false;
        const std::size_t size = held();
        if (size == 0)
            return true;
        if (!startWriter())
            return writeHeld();
        std::vector<char> next;
        {
            std::unique_lock<std::mutex> lock(mutex);
            blockWritten.wait(lock, [this] { return queued.size() < QUEUED_BLOCKS || writerFailed; });
            if (writerFailed)
                return failed();
            // Hand-off to the writer thread: a queued block is the writer's
            // until it comes back through the spare ones.
            block.resize(size);
            queued.push_back(std::move(block));
            if (!spare.empty()) {
                next = std::move(spare.back());
                spare.pop_back();
            }
        }
        blockQueued.notify_one();
        next.resize(BLOCK_SIZE);
        block = std::move(next);
        setp(block.data(), block.data() + block.size());
        return true;
    }

    /// Returns once every byte written to the stream is in the file.
    bool writeHeld()
    {
        if (broken)
            return false;
        if (writer.joinable())
            return (handOffHeld() && waitUntilWritten()) || failed();
        const std::size_t size = held();
        setp(block.data(), block.data() + block.size());
        return writeAndHash(block.data(), size) || failed();
    }

    bool writeAndHash(const char* data, std::size_t size)
    {
        if (!hashKept())
            return false;
        if (size == 0)
            return true;
        try {
            file.write(data, size);
        } catch (const DriveFullException&) {
            full = true;
            return false;
        } catch (const Poco::Exception&) {
            return false;
        }
        md5.update(data, size);
        if (sha256)
            sha256->update(data, size);
        return true;
    }

    static std::uintmax_t sizeOf(const std::string& path)
    {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(path), error);
        return error ? 0 : size;
    }

    /// The bytes a continued file held when it was opened go through the
    /// digests first, once; on whichever thread hashes the first block,
    /// which is never two at a time.
    bool hashKept()
    {
        if (keptBytes == 0)
            return true;
        std::ifstream kept(std::filesystem::u8path(file.path()), std::ios::binary);
        std::vector<char> piece(BLOCK_SIZE);
        while (keptBytes > 0 && kept) {
            const std::size_t wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(piece.size(), keptBytes));
            kept.read(piece.data(), static_cast<std::streamsize>(wanted));
            const std::size_t got = static_cast<std::size_t>(kept.gcount());
            md5.update(piece.data(), got);
            if (sha256)
                sha256->update(piece.data(), got);
            keptBytes -= got;
        }
        return keptBytes == 0;
    }

    /// False when the thread cannot be had; the stream then writes on the
    /// calling thread, as for a small file.
    bool startWriter()
    {
        if (writer.joinable())
            return true;
        try {
            writer = std::thread([this] { writeQueuedBlocks(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    /// False when a queued block did not reach the file.
    bool waitUntilWritten()
    {
        std::unique_lock<std::mutex> lock(mutex);
        blockWritten.wait(lock, [this] { return queued.empty() && !writing; });
        return !writerFailed;
    }

    void stopWriter()
    {
        if (!writer.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        blockQueued.notify_one();
        writer.join();
    }

    /// The writer thread: each queued block to the file and the digest, in
    /// the order queued. After a failure it drops the blocks unwritten, so
    /// that the stream's thread never waits for ever.
    void writeQueuedBlocks()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            blockQueued.wait(lock, [this] { return !queued.empty() || stopping; });
            if (queued.empty())
                return;
            std::vector<char> next = std::move(queued.front());
            queued.pop_front();
            writing = true;
            const bool skip = writerFailed;
            lock.unlock();
            const bool written = !skip && writeAndHash(next.data(), next.size());
            lock.lock();
            writing = false;
            writerFailed = writerFailed || !written;
            spare.push_back(std::move(next));
            blockWritten.notify_one();
        }
    }

    std::uintmax_t keptBytes;
    OutputFile file;
    std::vector<char> block;
    Md5 md5;
    std::string digest;
    std::unique_ptr<Sha256> sha256;
    std::string sha256Digest;
    bool closed = false;
    bool broken = false;
    /// Set by whichever thread's write found the drive full; read once the
    /// failure has reached the stream's thread, through the queue's mutex
    /// or the writer's join, and atomic for a look before that.
    std::atomic<bool> full{false};

    std::mutex mutex;
    std::condition_variable blockQueued;
    std::condition_variable blockWritten;
    std::deque<std::vector<char>> queued;
    std::vector<std::vector<char>> spare;
    bool writing = false;
    bool writerFailed = false;
    bool stopping = false;
    std::thread writer;
};

BufferedFileOutputStream::BufferedFileOutputStream(const std::string& path, Opening opening)
    : std::ostream(nullptr), buffer(std::make_unique<BlockBuf>(path, opening))
{
    rdbuf(buffer.get());
}

// The buffer's own destructor writes what is held, ends the writer thread
// and closes the file.
BufferedFileOutputStream::~BufferedFileOutputStream() = default;

void BufferedFileOutputStream::flushToDevice()
{
    if (!buffer->flushToDevice())
        setstate(std::ios::badbit);
}

void BufferedFileOutputStream::close()
{
    if (!buffer->close())
        setstate(std::ios::badbit);
}

bool BufferedFileOutputStream::driveFull() const
{
    return buffer->driveFull();
}

std::string BufferedFileOutputStream::md5() const
{
    return buffer->fileMd5();
}

void BufferedFileOutputStream::alsoSha256()
{
    buffer->alsoSha256();
}

std::string BufferedFileOutputStream::sha256() const
{
    return buffer->fileSha256();
}

} // namespace tw::util
