#pragma once

#include <cstdint>
#include <string>

namespace tw::util {

/// The fields of Windows' OSVERSIONINFOEXA that the version probe fills,
/// in a form that builds everywhere. The Windows side copies it into the
/// real record before each VerifyVersionInfoA call.
struct OsVersionRecord
{
    std::uint32_t osVersionInfoSize = 156;
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t buildNumber = 0;
    std::uint32_t platformId = 0;
    std::uint16_t servicePackMajor = 0;
    std::uint16_t servicePackMinor = 0;
    std::uint16_t suiteMask = 0;
    std::uint8_t productType = 0;
};

/// Type-mask bits and conditions with the values Windows gives them.
namespace VersionMask {
constexpr std::uint32_t MINOR_VERSION = 0x0000001;
constexpr std::uint32_t MAJOR_VERSION = 0x0000002;
constexpr std::uint32_t BUILD_NUMBER = 0x0000004;
constexpr std::uint32_t PLATFORM_ID = 0x0000008;
constexpr std::uint32_t SERVICE_PACK_MINOR = 0x0000010;
constexpr std::uint32_t SERVICE_PACK_MAJOR = 0x0000020;
constexpr std::uint32_t SUITE_NAME = 0x0000040;
constexpr std::uint32_t PRODUCT_TYPE = 0x0000080;
constexpr std::uint8_t EQUAL = 1;
constexpr std::uint8_t GREATER = 2;
} // namespace VersionMask

/// The three kernel32 calls the probe makes; the Windows build answers them
/// for real, tests with a fake system.
class VersionApi
{
public:
    virtual ~VersionApi() = default;
    virtual std::uint64_t verSetConditionMask(std::uint64_t conditionMask, std::uint32_t typeMask,
                                              std::uint8_t condition) = 0;
    virtual bool verifyVersionInfo(const OsVersionRecord& record, std::uint32_t typeMask,
                                   std::uint64_t conditionMask) = 0;
    /// wProcessorArchitecture of GetNativeSystemInfo.
    virtual std::uint16_t nativeProcessorArchitecture() = 0;
};

/// Finds each field by binary search with VerifyVersionInfoA, because
/// GetVersionEx lies to programs without a compatibility manifest. True when
/// all eight fields were found; a field not found reads 0.
bool getWindowsVersionInfo(VersionApi& api, OsVersionRecord& info);

/// "Windows 7" and the like, from the probed major and minor version; for
/// 10.0 the build number tells "Windows 10" from "Windows 11".
std::string getWindowsName(VersionApi& api);

/// "6.1" and the like.
std::string getWindowsVersion(VersionApi& api);

/// "IA32", "IA64", "AMD64" or "Unknown".
std::string getProcessorArchitecture(VersionApi& api);

} // namespace tw::util
