/*
 * Passes stream output straight to a callback through a custom stream buffer. The buffer keeps the
 * byte count and the failure, which the stream's methods read; after a recorded failure the
 * callback is not called again.
 */
#include "SinkStream.h"

namespace tw::util {

/// Unbuffered: each write reaches the function as it is made.
class SinkStream::Buf : public std::streambuf
{
public:
    explicit Buf(Sink sink) : sink(std::move(sink)) {}

    std::size_t taken = 0;
    std::unique_ptr<Poco::Exception> failure;

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize size) override
    {
        if (failure || size <= 0)
            return failure ? 0 : size;
        try {
            sink(bytes, static_cast<std::size_t>(size));
        } catch (const Poco::Exception& e) {
            // A copy, since the caught exception ends with this handler; returning 0 makes the
            // stream set badbit.
            failure.reset(e.clone());
            return 0;
        }
        taken += static_cast<std::size_t>(size);
        return size;
    }

    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    Sink sink;
};

SinkStream::SinkStream(Sink sink) : std::ostream(nullptr), buffer(std::make_unique<Buf>(std::move(sink)))
{
    // The base is constructed before the buffer exists; setting it here also clears the badbit of
    // a stream without one.
    rdbuf(buffer.get());
}

SinkStream::~SinkStream() = default;

std::size_t SinkStream::count() const
{
    return buffer->taken;
}

void SinkStream::rethrowFailure() const
{
    if (buffer->failure)
        buffer->failure->rethrow();
}

} // namespace tw::util
