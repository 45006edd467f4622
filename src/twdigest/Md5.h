#pragma once

#include <Poco/DigestEngine.h>

#include <cstddef>
#include <memory>
#include <string>

namespace tw::util {

/// An MD5 computation fed piece by piece, so that bytes can be hashed on
/// their way somewhere else instead of being read again afterwards.
class Md5
{
public:
    Md5();
    ~Md5();

    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const char* data, std::size_t size);

    /// The digest of everything fed so far, as 32 lower-case hex digits;
    /// the computation then starts afresh.
    std::string hex();

    /// The engine itself, for a Poco::DigestOutputStream.
    Poco::DigestEngine& engine() { return *digestEngine; }

private:
    std::unique_ptr<Poco::DigestEngine> digestEngine;
};

} // namespace tw::util
