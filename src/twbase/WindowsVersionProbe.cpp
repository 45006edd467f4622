/*
 * Works out the Windows version by asking yes-or-no questions through VersionApi until the system
 * confirms a value. getWindowsVersionInfo fills a fresh record field by field; the name and
 * version functions each run that whole search and ignore its result, relying on fields not found
 * being 0. The processor architecture needs no search and comes from a single call.
 */
#include "WindowsVersionProbe.h"

#include <Poco/Format.h>

#include <limits>

namespace tw::util {

namespace {

/// Binary search for one field over [lo, hi]; the field ends holding the
/// system's value, or 0 when the search fails.
template <typename Field>
bool probeVersionField(VersionApi& api, OsVersionRecord& record, Field& field, std::uint32_t typeMask,
                       std::uint64_t lo, std::uint64_t hi)
{
    // Both masks concern only typeMask's field, so what the record holds in its other fields does
    // not affect the answers.
    const std::uint64_t equalMask = api.verSetConditionMask(0, typeMask, VersionMask::EQUAL);
    const std::uint64_t greaterMask = api.verSetConditionMask(0, typeMask, VersionMask::GREATER);
    auto isEqual = [&] { return api.verifyVersionInfo(record, typeMask, equalMask); };
    auto midpoint = [&] { return static_cast<Field>(lo + (hi - lo) / 2); };

    // With minorVersion searched over 0 to 16 and a system value of 1, the field takes 8, 4, 2 and
    // then 1, where isEqual holds.
    field = midpoint();
    for (;;) {
        if (isEqual())
            return true;
        // GREATER asks whether the system's value is above the field, so a yes raises the lower
        // bound.
        if (api.verifyVersionInfo(record, typeMask, greaterMask))
            lo = field;
        else
            hi = field;
        field = midpoint();
        // The midpoint rounds down, so meeting lo means the bounds are at most one apart, and hi
        // may still be untested. For a value of 16 over 0 to 16 the field goes 8, 12, 14, 15, and
        // only this step tries 16. It also ends the loop, which would otherwise repeat the same
        // midpoint.
        if (field == lo) {
            if (isEqual())
                return true;
            field = static_cast<Field>(hi);
            if (isEqual())
                return true;
            field = 0;
            return false;
        }
    }
}

struct WindowsRelease
{
    std::uint32_t major;
    std::uint32_t minor;
    const char* name;
};

const WindowsRelease WINDOWS_RELEASES[] = {
    {4, 0, "Windows 95/Windows NT 4.0"}, {4, 10, "Windows 98"}, {4, 90, "Windows ME"},
    {5, 0, "Windows 2000"},              {5, 1, "Windows XP"},  {5, 2, "Windows Server 2003"},
    {6, 0, "Windows Vista"},             {6, 1, "Windows 7"},   {6, 2, "Windows 8"},
    {6, 3, "Windows 8.1"},
};

/// Windows 11 kept 10.0 as its version; only its build numbers, from
/// 22000 on, tell it from Windows 10.
const std::uint32_t FIRST_WINDOWS_11_BUILD = 22000;

} // namespace

bool getWindowsVersionInfo(VersionApi& api, OsVersionRecord& info)
{
    info = OsVersionRecord();
    const std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t max16 = std::numeric_limits<std::uint16_t>::max();
    // Every field is probed even after a failure, so the record is as full as it can be.
    bool found = probeVersionField(api, info, info.platformId, VersionMask::PLATFORM_ID, 0, max32);
    // The probe stands to the left of &&; with found first, one failure would skip the remaining
    // searches.
    found = probeVersionField(api, info, info.majorVersion, VersionMask::MAJOR_VERSION, 0, max32) && found;
    found = probeVersionField(api, info, info.minorVersion, VersionMask::MINOR_VERSION, 0, 16) && found;
    found = probeVersionField(api, info, info.buildNumber, VersionMask::BUILD_NUMBER, 0, max32) && found;
    found = probeVersionField(api, info, info.servicePackMajor, VersionMask::SERVICE_PACK_MAJOR, 0, max16) && found;
    found = probeVersionField(api, info, info.servicePackMinor, VersionMask::SERVICE_PACK_MINOR, 0, max16) && found;
    found = probeVersionField(api, info, info.suiteMask, VersionMask::SUITE_NAME, 0, max16) && found;
    found = probeVersionField(api, info, info.productType, VersionMask::PRODUCT_TYPE, 0, 255) && found;
    return found;
}

std::string getWindowsName(VersionApi& api)
{
    OsVersionRecord info;
    getWindowsVersionInfo(api, info);
    // 10.0 is settled by the build: 19045 gives "Windows 10", 22631 "Windows 11". A build that was
    // not found reads 0 and gives "Windows 10".
    if (info.majorVersion == 10 && info.minorVersion == 0)
        return info.buildNumber >= FIRST_WINDOWS_11_BUILD ? "Windows 11" : "Windows 10";
    for (const WindowsRelease& release : WINDOWS_RELEASES) {
        if (release.major == info.majorVersion && release.minor == info.minorVersion)
            return release.name;
    }
    // Reached for a version outside the table, and also when the major version was not found and
    // reads 0.
    return "Windows";
}

std::string getWindowsVersion(VersionApi& api)
{
    OsVersionRecord info;
    getWindowsVersionInfo(api, info);
    // %lu needs exactly an unsigned long, which std::uint32_t need not be.
    return Poco::format("%lu.%lu", static_cast<unsigned long>(info.majorVersion),
                        static_cast<unsigned long>(info.minorVersion));
}

std::string getProcessorArchitecture(VersionApi& api)
{
    switch (api.nativeProcessorArchitecture()) {
    case 0:
        return "IA32";
    case 6:
        return "IA64";
    case 9:
        return "AMD64";
    default:
        return "Unknown";
    }
}

} // namespace tw::util
