#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tw::util {

/// An MD5 or SHA-256 of a byte stream whose state can be written down and
/// taken up again in a later run: a download cut off part-way keeps the
/// digest of the bytes it had, and the next try hashes only the rest.
class ResumableDigest
{
public:
    enum class Kind
    {
        Md5,
        Sha256,
    };

    explicit ResumableDigest(Kind kind);
    ~ResumableDigest();

    ResumableDigest(const ResumableDigest&) = delete;
    ResumableDigest& operator=(const ResumableDigest&) = delete;

    void update(const char* data, std::size_t size);

    /// The bytes hashed so far.
    unsigned long long length() const { return hashed; }

    /// The state, as one line of text without spaces: the length, the
    /// chaining words after the whole blocks, and the bytes of the block
    /// begun.
    std::string state() const;

    /// A digest that goes on from a state that state() wrote. Throws
    /// Poco::DataFormatException for any other text: the state is read from
    /// the drive, and its numbers must fit the computation.
    static std::unique_ptr<ResumableDigest> resume(Kind kind, const std::string& state);

    /// The digest of the bytes so far, as lower-case hex digits; the state
    /// is left as it was.
    std::string hex() const;

private:
    struct Context;
    Kind kind;
    std::unique_ptr<Context> context;
    unsigned long long hashed = 0;
};

} // namespace tw::util
