#pragma once

#include <Poco/Exception.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>

namespace tw::util {

/// An output stream that hands every byte written to it to a function, and
/// counts them. A Poco::Exception that the function throws turns the stream
/// bad, as a failed write does; rethrowFailure() then throws it again, so
/// that its message is not lost in the stream's state.
class SinkStream : public std::ostream
{
public:
    using Sink = std::function<void(const char* bytes, std::size_t size)>;

    explicit SinkStream(Sink sink);
    ~SinkStream() override;

    SinkStream(const SinkStream&) = delete;
    SinkStream& operator=(const SinkStream&) = delete;

    /// The bytes the function took.
    std::size_t count() const;

    /// Throws what the function threw, if it did.
    void rethrowFailure() const;

private:
    class Buf;
    std::unique_ptr<Buf> buffer;
};

} // namespace tw::util
