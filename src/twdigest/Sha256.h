#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tw::util {

/// A SHA-256 computation fed piece by piece, like Md5: the digest that a
/// signed update folder vouches for each of its files with.
class Sha256
{
public:
    /// Throws Poco::SystemException when OpenSSL offers no SHA-256.
    Sha256();
    ~Sha256();

    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const char* data, std::size_t size);

    /// The digest of everything fed so far, as 64 lower-case hex digits;
    /// the computation then starts afresh.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context;
};

} // namespace tw::util
