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
    /// Unmounts and waits until fusefat has written everything and ended;
    /// after a power cut, nothing is left to do.
    ~FatDrive();
    FatDrive(const FatDrive&) = delete;
    FatDrive& operator=(const FatDrive&) = delete;

    /// Cuts the drive's power: ends fusefat with SIGKILL. fusefat writes each
    /// call through to the image before it answers, so the image keeps every
    /// change a program saw completed and none that it had not, as a drive
    /// without a write cache does (Windows' "quick removal"). Stop the
    /// drive's writers first. The dead mount leaves the folder at once, and
    /// the image can be mounted again.
    void cutPower();

private:
    std::string mountPoint;
    std::unique_ptr<Poco::ProcessHandle> fusefat;
    bool powerCut = false;
};

} // namespace tw::test
