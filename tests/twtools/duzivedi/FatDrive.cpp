#include "FatDrive.h"

#include "ProcessRun.h"
#include "TestFiles.h"

#include <Poco/String.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace tw::test {

namespace {

bool isMountPoint(const std::string& folder)
{
    std::istringstream mounts(readFile("/proc/self/mounts"));
    const std::string wanted = Poco::trimRight(folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder);
    for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);)
        if (point == wanted)
            return true;
    return false;
}

} // namespace

bool FatDrive::available()
{
    return ::geteuid() == 0 && exists("/dev/fuse") && runProcess("mkfs.fat", {"--help"}).exitCode == 0 &&
           runProcess("sh", {"-c", "command -v fusefat"}).exitCode == 0;
}

void FatDrive::makeImage(const std::string& image, int sizeMiB)
{
    const ProcessResult made = runProcess("mkfs.fat", {"-C", "-F", "32", "-s", "8", image, std::to_string(sizeMiB * 1024)});
    if (made.exitCode != 0)
        throw std::runtime_error("mkfs.fat failed: " + made.err + made.out);
}

std::string FatDrive::check(const std::string& image)
{
    const ProcessResult checked = runProcess("fsck.fat", {"-n", image});
    return checked.exitCode == 0 ? "" : checked.out + checked.err;
}

FatDrive::FatDrive(const std::string& image, const std::string& mountPoint)
    : mountPoint(mountPoint)
{
    // In the foreground, as a child of ours: unmounting then waits for it
    // to finish writing the image. It talks on standard output; that goes.
    fusefat = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
        "/bin/sh", {"-c", "exec fusefat -f -o rw+ \"$0\" \"$1\" >/dev/null 2>&1", image, mountPoint}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!isMountPoint(mountPoint)) {
        if (std::chrono::steady_clock::now() >= deadline || Poco::Process::isRunning(*fusefat) == false) {
            ::kill(fusefat->id(), SIGKILL);
            fusefat->wait();
            throw std::runtime_error("fusefat did not mount " + image + " at " + mountPoint);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FatDrive::~FatDrive()
{
    if (powerCut)
        return;
    if (runProcess("fusermount", {"-u", mountPoint}).exitCode != 0)
        runProcess("fusermount", {"-u", "-z", mountPoint});
    fusefat->wait();
}

void FatDrive::cutPower()
{
    ::kill(fusefat->id(), SIGKILL);
    fusefat->wait();
    powerCut = true;
    // Programs that still hold files there keep the dead mount alive: the
    // folder is let go now, the mount when they end.
    runProcess("fusermount", {"-u", "-z", mountPoint});
}

} // namespace tw::test
