#include "LoopDrive.h"

#include "ProcessRun.h"
#include "TestFiles.h"

#include <Poco/String.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

namespace tw::test {

namespace {

void runOrThrow(const std::string& program, const std::vector<std::string>& args)
{
    const ProcessResult result = runProcess(program, args);
    if (result.exitCode != 0)
        throw std::runtime_error(program + " " + Poco::cat(std::string(" "), args.begin(), args.end()) +
                                 " failed: " + result.err + result.out);
}

/// Fixed identity and directory hash seed of every image.
const char* const IMAGE_UUID = "5eed0f0e-7a1d-4e11-9c0d-d0c0ffee0016";

} // namespace

// ---- LoopDrive -------------------------------------------------------------------------

bool LoopDrive::available()
{
    // losetup --find fails where no loop device can be had.
    return ::geteuid() == 0 && exists("/dev/loop-control") && runProcess("losetup", {"--find"}).exitCode == 0 &&
           runProcess("mkfs.ext4", {"-V"}).exitCode == 0;
}

void LoopDrive::makeImage(const std::string& image, int sizeMiB)
{
    runOrThrow("truncate", {"-s", std::to_string(sizeMiB) + "M", image});
    // The inode tables are written now, not by the kernel in the background
    // while a test watches the device for writes.
    runOrThrow("mkfs.ext4", {"-q", "-F", "-U", IMAGE_UUID, "-E",
                             std::string("hash_seed=") + IMAGE_UUID + ",lazy_itable_init=0,lazy_journal_init=0",
                             image});
}

LoopDrive::LoopDrive(const std::string& image, const std::string& mountPoint)
    : imagePath(image)
    , mountPoint(mountPoint)
{
    const ProcessResult attached = runProcess("losetup", {"--find", "--show", image});
    if (attached.exitCode != 0)
        throw std::runtime_error("losetup cannot attach " + image + ": " + attached.err);
    loopDevice = Poco::trim(attached.out);
    try {
        runOrThrow("mount", {"-t", "ext4", "-o", "commit=3600,noauto_da_alloc,noinit_itable", loopDevice, mountPoint});
        mounted = true;
    } catch (...) {
        runProcess("losetup", {"-d", loopDevice});
        throw;
    }
}

LoopDrive::~LoopDrive()
{
    if (mounted && runProcess("umount", {mountPoint}).exitCode != 0)
        runProcess("umount", {"-l", mountPoint});
    runProcess("losetup", {"-d", loopDevice});
}

std::string LoopDrive::statLine() const
{
    const std::string name = loopDevice.substr(loopDevice.rfind('/') + 1);
    return readFile("/sys/block/" + name + "/stat");
}

long LoopDrive::writesDone() const
{
    std::istringstream fields(statLine());
    long readsDone = 0, readsMerged = 0, sectorsRead = 0, readTicks = 0, writes = 0;
    fields >> readsDone >> readsMerged >> sectorsRead >> readTicks >> writes;
    return writes;
}

bool LoopDrive::idle() const
{
    const std::string name = loopDevice.substr(loopDevice.rfind('/') + 1);
    std::istringstream inflight(readFile("/sys/block/" + name + "/inflight"));
    long reading = -1, writing = -1;
    inflight >> reading >> writing;
    return reading == 0 && writing == 0;
}

void LoopDrive::photograph(const std::string& copy) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<char> block(1 << 20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!idle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const std::string before = statLine();
        {
            // The loop device writes through the image's page cache, so a
            // read of the image sees every write the device has completed.
            std::ifstream in(imagePath, std::ios::binary);
            std::ofstream out(copy, std::ios::binary | std::ios::trunc);
            while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
                out.write(block.data(), in.gcount());
            if (!out.flush())
                throw std::runtime_error("cannot write the drive's photograph " + copy);
        }
        // The statistics count every request at its start and its end: the
        // same line on both sides, with none in flight, means the device
        // did not change while it was copied.
        if (idle() && statLine() == before)
            return;
    }
    throw std::runtime_error("the device " + loopDevice + " never stopped writing long enough to be copied");
}

} // namespace tw::test
