#pragma once

#include <string>

namespace tw::util {

/// The system's way of marking a file or folder hidden, behind one call so
/// that the logic around it can be tried with a fake.
class HiddenAttribute
{
public:
    virtual ~HiddenAttribute() = default;

    /// Marks the file or folder at absolutePath hidden. Throws a
    /// Poco::Exception when the system cannot be asked or refuses.
    virtual void setHidden(const std::string& absolutePath) = 0;
};

/// Windows sets the file's hidden attribute itself; elsewhere the drive's
/// FAT hidden bit is set when the path lies on a FAT file system, and
/// nothing is done otherwise. A path that does not exist is left alone.
HiddenAttribute& systemHiddenAttribute();

} // namespace tw::util
