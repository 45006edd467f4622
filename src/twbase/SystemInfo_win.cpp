/*
 * Builds the Windows system information line by giving the version probe an object that calls the
 * real system functions. The probe drives that object: each candidate value it tries arrives here
 * as one VerifyVersionInfoA call.
 */
#include "Version.h"
#include "WindowsVersionProbe.h"

#include <windows.h>

namespace tw::util {

namespace {

class KernelVersionApi : public VersionApi
{
public:
    std::uint64_t verSetConditionMask(std::uint64_t conditionMask, std::uint32_t typeMask,
                                      std::uint8_t condition) override
    {
        return ::VerSetConditionMask(conditionMask, typeMask, condition);
    }

    bool verifyVersionInfo(const OsVersionRecord& record, std::uint32_t typeMask,
                           std::uint64_t conditionMask) override
    {
        OSVERSIONINFOEXA info;
        ZeroMemory(&info, sizeof(info));
        // The call rejects a record with a wrong size field, so the real structure's size is used
        // and record.osVersionInfoSize is not copied.
        info.dwOSVersionInfoSize = sizeof(info);
        info.dwMajorVersion = record.majorVersion;
        info.dwMinorVersion = record.minorVersion;
        info.dwBuildNumber = record.buildNumber;
        info.dwPlatformId = record.platformId;
        info.wServicePackMajor = record.servicePackMajor;
        info.wServicePackMinor = record.servicePackMinor;
        info.wSuiteMask = record.suiteMask;
        info.wProductType = record.productType;
        // FALSE covers a failed call as well as a mismatch; the probe takes both for a no.
        return ::VerifyVersionInfoA(&info, typeMask, conditionMask) != FALSE;
    }

    std::uint16_t nativeProcessorArchitecture() override
    {
        SYSTEM_INFO info;
        ZeroMemory(&info, sizeof(info));
        ::GetNativeSystemInfo(&info);
        return info.wProcessorArchitecture;
    }
};

} // namespace

std::string getSystemInfo()
{
    // The name and the version each run the whole field search, so it happens twice per call.
    KernelVersionApi api;
    return formatSystemInfo(getWindowsName(api), getWindowsVersion(api), getProcessorArchitecture(api));
}

} // namespace tw::util
