#pragma once

#include <string>

namespace tw::test {

/// A fresh directory below the system's temporary folder, removed with
/// everything in it when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /// The directory, with a trailing separator: "/", or "\\" on Windows.
    const std::string& path() const { return dir; }

    /// path() + relative, whose "/" become the system's separator, so that
    /// a test's paths read as the tool's own.
    std::string operator/(const std::string& relative) const;

private:
    std::string dir;
};

} // namespace tw::test
