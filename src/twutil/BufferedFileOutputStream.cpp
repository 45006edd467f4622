#include "BufferedFileOutputStream.h"

#include "Md5.h"
#include "OutputFile.h"

#include <Poco/Exception.h>

#include <vector>

namespace tw::util {

/// Collects writes in one block and hands each full block to the file in
/// one piece, hashing it on the way.
class BufferedFileOutputStream::BlockBuf : public std::streambuf
{
public:
    explicit BlockBuf(const std::string& path) : file(path), block(BLOCK_SIZE)
    {
        setp(block.data(), block.data() + block.size());
    }

    bool flushToDevice()
    {
        if (!writeBlock())
            return false;
        try {
            file.flushToDevice();
            return true;
        } catch (const Poco::Exception&) {
            return failed();
        }
    }

    /// False when the held bytes or the close failed.
    bool close()
    {
        if (closed)
            return !broken;
        const bool written = writeBlock();
        closed = true;
        setp(nullptr, nullptr);
        try {
            file.close();
        } catch (const Poco::Exception&) {
            failed();
        }
        if (written && !broken)
            digest = md5.hex();
        return written && !broken;
    }

    const std::string& fileMd5() const { return digest; }

protected:
    int_type overflow(int_type c) override
    {
        if (closed || !writeBlock())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return !closed && writeBlock() ? 0 : -1; }

private:
    bool failed()
    {
        broken = true;
        return false;
    }

    bool writeBlock()
    {
        if (broken)
            return false;
        const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
        setp(block.data(), block.data() + block.size());
        if (held == 0)
            return true;
        try {
            file.write(block.data(), held);
        } catch (const Poco::Exception&) {
            return failed();
        }
        md5.update(block.data(), held);
        return true;
    }

    OutputFile file;
    std::vector<char> block;
    Md5 md5;
    std::string digest;
    bool closed = false;
    bool broken = false;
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

std::string BufferedFileOutputStream::md5() const
{
    return buffer->fileMd5();
}

} // namespace tw::util
