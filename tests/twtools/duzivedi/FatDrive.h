#pragma once

#include <Poco/Process.h>

#include <memory>
#include <string>

namespace tw::test {

/// A FAT32 file system in an image file, mounted at a folder through
/// fusefat as a USB stick is: names that differ only in case are one file,
/// no file keeps rights of its own, times go in 2-second steps and no file
/// grows past 4 GiB. (This kernel has no vfat driver; fusefat runs in user
/// space.)
class FatDrive
{
public:
    /// Whether this machine can make and mount FAT file systems (root,
    /// /dev/fuse, mkfs.fat and fusefat).
    static bool available();

    /// Makes an empty FAT32 file system of sizeMiB in a new image file, with
    /// the 4 KiB clusters of a small USB stick. Throws std::runtime_error.
    static void makeImage(const std::string& image, int sizeMiB);

    /// What fsck.fat finds wrong in an image that is not mounted; "" when
    /// nothing.
    static std::string check(const std::string& image);

    /// Mounts image at mountPoint, writable, and waits until it is there.
    /// Throws std::runtime_error when it does not come.
    FatDrive(const std::string& image, const std::string& mountPoint);
    /// Unmounts and waits until fusefat has written everything and ended.
    ~FatDrive();
    FatDrive(const FatDrive&) = delete;
    FatDrive& operator=(const FatDrive&) = delete;

private:
    std::string mountPoint;
    std::unique_ptr<Poco::ProcessHandle> fusefat;
};

} // namespace tw::test
