#pragma once

#include <string>

namespace tw::publish {

/// A new folder below the system's temporary folder for downloads and
/// unpacked packages, removed with everything in it when the object goes.
class ScratchDir
{
public:
    /// Throws Poco::FileException when the folder cannot be made.
    ScratchDir();
    ~ScratchDir();

    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    /// The folder, without a trailing separator.
    const std::string& path() const { return dir; }

    /// The folder joined with name.
    std::string operator/(const std::string& name) const;

private:
    std::string dir;
};

} // namespace tw::publish
