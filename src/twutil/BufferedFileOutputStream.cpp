#include "BufferedFileOutputStream.h"

#include <Poco/Exception.h>

#include <filesystem>

namespace tw::util {

/// Collects writes in one block and hands each full block to the file in
/// one piece; the file's own buffer lets pieces of that size pass straight
/// through to the system.
class BufferedFileOutputStream::BlockBuf : public std::streambuf
{
public:
    explicit BlockBuf(const std::string& path) : block(BLOCK_SIZE)
    {
        // u8path: on Windows the narrow path would be read in the ANSI code page.
        if (!file.open(std::filesystem::u8path(path), std::ios::out | std::ios::binary | std::ios::trunc))
            throw Poco::CreateFileException(path);
        setp(block.data(), block.data() + block.size());
    }

    /// False when the held bytes or the close failed.
    bool close()
    {
        if (!file.is_open())
            return false;
        const bool written = writeBlock() && file.pubsync() == 0;
        const bool closed = file.close() != nullptr;
        setp(nullptr, nullptr);
        return written && closed;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!file.is_open() || !writeBlock())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return file.is_open() && writeBlock() && file.pubsync() == 0 ? 0 : -1; }

private:
    bool writeBlock()
    {
        const std::streamsize held = pptr() - pbase();
        const bool written = held == 0 || file.sputn(pbase(), held) == held;
        setp(block.data(), block.data() + block.size());
        return written;
    }

    std::vector<char> block;
    std::filebuf file;
};

BufferedFileOutputStream::BufferedFileOutputStream(const std::string& path)
    : std::ostream(nullptr), buffer(std::make_unique<BlockBuf>(path))
{
    rdbuf(buffer.get());
}

BufferedFileOutputStream::~BufferedFileOutputStream()
{
    buffer->close();
}

void BufferedFileOutputStream::close()
{
    if (!buffer->close())
        setstate(std::ios::badbit);
}

} // namespace tw::util
