#pragma once

#include <string>

namespace tw::test {

/// An ext4 file system in an image file, attached to a loop device and
/// mounted at a folder, as a removable drive is. Its device can be copied
/// as it is at one instant (photograph): everything the kernel has written
/// to it and nothing else, which is what a power cut leaves on a drive.
///
/// Unsynced data should stay unwritten until a cut, so that a missing sync
/// shows: the file system commits its journal only when asked (commit=3600)
/// and never starts writing a file on its own because it was renamed over
/// another (noauto_da_alloc). The machine's writeback of old dirty pages
/// (after 30 s) and a sync by anybody else can still write such data, as
/// they would on a real drive; writesDone tells when that happened.
class LoopDrive
{
public:
    /// Whether this machine lets the tests attach loop devices and mount.
    static bool available();

    /// Makes an empty file system of sizeMiB in a new image file. Its
    /// identity and its directory hashing are the same in every run, so that
    /// the tool lists its folders in the same order each time. Throws
    /// std::runtime_error when mkfs fails.
    static void makeImage(const std::string& image, int sizeMiB);

    /// Attaches image to a free loop device and mounts it at mountPoint; the
    /// journal of an image cut off in the middle is replayed, as on any
    /// mount after a power cut. Throws std::runtime_error.
    LoopDrive(const std::string& image, const std::string& mountPoint);
    /// Unmounts (lazily if something still holds it) and detaches.
    ~LoopDrive();
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    /// Copies the device's content at one instant to copy: waits until no
    /// request is in flight, copies, and copies again when a write reached
    /// the device meanwhile. Stop every writer first. Throws
    /// std::runtime_error when the device never settles.
    void photograph(const std::string& copy) const;

    /// How many writes the device has completed since it was attached.
    long writesDone() const;

    const std::string& device() const { return loopDevice; }

private:
    /// The device's statistics line (/sys/block/<loop>/stat) and its
    /// requests in flight.
    std::string statLine() const;
    bool idle() const;

    std::string imagePath;
    std::string mountPoint;
    std::string loopDevice;
    bool mounted = false;
};

} // namespace tw::test
