#pragma once

#include <string>

namespace tw::util {

class BufferedFileOutputStream;

/// The moments at which what a step wrote on the drive must be on its
/// device before the next step may rely on it, brought about with as few
/// syncs as the platform allows: one sync of the whole file system where
/// the platform has it, otherwise a flush of each file as it is closed
/// (renames are then written through as they happen).
class DriveSync
{
public:
    /// drivePath: any file or folder on the drive's file system.
    explicit DriveSync(std::string drivePath);

    /// Closes a file written on the drive, flushing it first where syncs
    /// cannot be batched. Throws Poco::WriteFileException when the file
    /// could not be written whole.
    void close(BufferedFileOutputStream& file, const std::string& path) const;

    /// Returns once everything written, renamed and removed on the drive
    /// so far is on its device. Throws Poco::FileException when the device
    /// reports an error.
    void sync() const;

private:
    std::string drivePath;
};

} // namespace tw::util
