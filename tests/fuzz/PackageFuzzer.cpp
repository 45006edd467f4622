// A downloaded package whose MD5 matched the catalogue: the catalogue and the
// package come from the same update folder, so the bytes are the server's
// choice. Unpacking and the side-entry check must neither crash nor write
// outside the extraction folder.
#include "FileUtils.h"
#include "FuzzCheck.h"
#include "PackageUnpacker.h"
#include "TidewellDirectory.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using tw::fuzz::require;

namespace {

std::string scratchRoot()
{
    // Memory-backed when the system has it: every input writes files.
    const std::string base = Poco::File("/dev/shm").exists() ? "/dev/shm/" : Poco::Path::temp();
    return Poco::Path(base).makeDirectory().pushDirectory("tw-fuzz-package-" + std::to_string(Poco::Process::id())).toString();
}

/// jail/drive/{package.zip, unpack}: an entry that climbs out of "unpack"
/// lands in drive or jail, where the check below sees it.
struct Scratch
{
    std::string jail = scratchRoot();
    std::string drive = jail + "drive/";
    std::string package = drive + "package.zip";
    std::string unpack = drive + "unpack";

    Scratch()
    {
        tw::util::FileUtils::removeIfExists(jail);
        Poco::File(drive).createDirectories();
    }
};

Scratch& scratch()
{
    static Scratch instance;
    return instance;
}

void removeScratch()
{
    tw::util::FileUtils::removeIfExists(scratch().jail);
}

std::set<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    Poco::File(dir).list(names);
    return {names.begin(), names.end()};
}

/// The zip library allocates, all at once, the size that a ZIP64 end record
/// declares. Where that cannot be had, the tool gets std::bad_alloc and
/// reports the unpack as failed (SoftwareUpdaterTest covers it); under
/// AddressSanitizer the same request ends the process, so such inputs are
/// left out here.
bool declaresAnImpossibleZip64Record(const std::uint8_t* data, std::size_t size)
{
    static const std::uint8_t SIGNATURE[] = {'P', 'K', 6, 6};
    for (std::size_t at = 0; at + 4 <= size; ++at) {
        if (!std::equal(SIGNATURE, SIGNATURE + 4, data + at))
            continue;
        // A size cut off by the end of the input is read from whatever the
        // library's buffer held before.
        if (at + 12 > size)
            return true;
        std::uint64_t declared = 0;
        for (int byte = 7; byte >= 0; --byte)
            declared = (declared << 8) | data[at + 4 + byte];
        if (declared > size)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Keeps the logger's files in the scratch folder; its level stays off.
    tw::util::TidewellDirectory::setTidewellDir(scratch().drive);
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (declaresAnImpossibleZip64Record(data, size))
        return 0;
    const Scratch& s = scratch();
    {
        std::ofstream out(s.package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(out.good(), "the package can be written");
    }

    const bool unpacked = tw::updater::PackageUnpacker::unpackChecked(s.package, s.unpack).has_value();

    require(namesIn(s.jail) == std::set<std::string>{"drive"}, "nothing is written beside the drive");
    const std::set<std::string> inDrive = namesIn(s.drive);
    require(inDrive.count("package.zip") == 1, "the package stays");
    require(inDrive.size() == (unpacked ? 2u : 1u), "nothing is written beside the extraction folder");
    require(inDrive.count("unpack") == (unpacked ? 1u : 0u), "a failed unpacking leaves no extraction folder");

    tw::util::FileUtils::removeIfExists(s.unpack);
    return 0;
}
