#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tw::util {

/// A file opened for writing through the system's own handle, so that its
/// bytes can be brought to the device before the file is used (a rename
/// over an installed file, a marker that vouches for other files).
class OutputFile
{
public:
    enum class Mode
    {
        /// Creates the file or empties it.
        Replace,
        /// Creates the file or writes after its last byte.
        Append,
    };

    /// Opens path (UTF-8). Throws Poco::CreateFileException, or
    /// Poco::FileAccessDeniedException when the place does not allow it.
    explicit OutputFile(const std::string& path, Mode mode = Mode::Replace);

    /// Closes the file if still open; an error is not reported then.
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Writes all size bytes. Throws DriveFullException (a
    /// Poco::WriteFileException) when the drive has no room for them, and
    /// Poco::WriteFileException when the system refuses them otherwise (a
    /// drive pulled out) or the file is closed.
    void write(const char* data, std::size_t size);

    /// Returns once the file's bytes are on the device. Throws
    /// Poco::WriteFileException when the device reports an error,
    /// DriveFullException when that error is a full drive.
    void flushToDevice();

    /// Closes the file; a second close does nothing. Throws
    /// Poco::WriteFileException when the system reports a late write error,
    /// DriveFullException when that error is a full drive.
    void close();

    const std::string& path() const { return filePath; }

private:
    std::string filePath;
    /// The system's own handle of the file, as the platform's half keeps
    /// it: a HANDLE on Windows, a descriptor elsewhere.
    std::intptr_t handle;
};

} // namespace tw::util
