/*
 * Drives the Windows version probe against a simulated system, so the outcome does not depend on
 * the machine running the tests. FakeWindows holds one version record and only answers yes or no
 * to comparisons; the probe has to recover the value of each field from those answers. A test
 * builds a record with windows(), may alter it, and then hands it to the fake, which keeps its own
 * copy. The name, version and architecture helpers are run through the same fake, and the last
 * test uses the real system instead.
 */
#include "Version.h"
#include "WindowsVersionProbe.h"

#include <gtest/gtest.h>

#include <regex>

using namespace tw::util;

namespace {

/// A Windows system answering VerifyVersionInfoA as the real one does: each
/// condition takes three bits of the mask at the position of its field.
class FakeWindows : public VersionApi
{
public:
    // The default architecture code 9 is the one reported as AMD64, so tests that do not care
    // about the processor can leave it out.
    explicit FakeWindows(OsVersionRecord system, std::uint16_t architecture = 9)
        : system(system), architecture(architecture)
    {
    }

    // Puts the low three bits of the condition at bit * 3 for each bit set in typeMask: condition
    // 1 for type mask 0x4 (bit 2) becomes 1 << 6, or 0x40. The bits are OR-ed in, so a second
    // condition for the same field would mix with the first, as 1 and 2 give 3.
    std::uint64_t verSetConditionMask(std::uint64_t mask, std::uint32_t typeMask, std::uint8_t condition) override
    {
        for (int bit = 0; bit < 8; ++bit) {
            if (typeMask & (1u << bit))
                mask |= std::uint64_t(condition & 7) << (bit * 3);
        }
        return mask;
    }

    // Each field selected in typeMask is judged on its own, and the first that fails ends the
    // check. GREATER asks whether the system's value lies above the probe's: with minor version 16
    // in the system, a probe of 15 passes and one of 16 fails. A condition other than EQUAL or
    // GREATER lets its field pass.
    bool verifyVersionInfo(const OsVersionRecord& probe, std::uint32_t typeMask, std::uint64_t mask) override
    {
        ++calls;
        for (int bit = 0; bit < 8; ++bit) {
            if (!(typeMask & (1u << bit)))
                continue;
            const auto condition = (mask >> (bit * 3)) & 7;
            const std::uint64_t wanted = fieldOf(probe, 1u << bit);
            const std::uint64_t actual = fieldOf(system, 1u << bit);
            if (condition == VersionMask::EQUAL && actual != wanted)
                return false;
            if (condition == VersionMask::GREATER && !(actual > wanted))
                return false;
        }
        return true;
    }

    std::uint16_t nativeProcessorArchitecture() override { return architecture; }

    int calls = 0;

private:
    // Expects a single type bit. The result is widened to 64 bits so that fields of different
    // widths go through the same comparison; a bit without a case of its own reads productType.
    static std::uint64_t fieldOf(const OsVersionRecord& r, std::uint32_t field)
    {
        switch (field) {
        case VersionMask::MINOR_VERSION: return r.minorVersion;
        case VersionMask::MAJOR_VERSION: return r.majorVersion;
        case VersionMask::BUILD_NUMBER: return r.buildNumber;
        case VersionMask::PLATFORM_ID: return r.platformId;
        case VersionMask::SERVICE_PACK_MINOR: return r.servicePackMinor;
        case VersionMask::SERVICE_PACK_MAJOR: return r.servicePackMajor;
        case VersionMask::SUITE_NAME: return r.suiteMask;
        default: return r.productType;
        }
    }

    OsVersionRecord system;
    std::uint16_t architecture;
};

// The fixed values set here are not zero, so a field that the probe misses, and that therefore
// reads 0, shows up in the comparison.
OsVersionRecord windows(std::uint32_t major, std::uint32_t minor, std::uint32_t build = 7601)
{
    OsVersionRecord r;
    r.platformId = 2;
    r.majorVersion = major;
    r.minorVersion = minor;
    r.buildNumber = build;
    r.servicePackMajor = 1;
    r.suiteMask = 0x100;
    r.productType = 1;
    return r;
}

} // namespace

TEST(VersionTest, TextForm)
{
    EXPECT_EQ("3.0.0.beta", toolVersion().toString());
    EXPECT_EQ("1.2.3", (Version{1, 2, 3, false}).toString());
}

TEST(VersionTest, ProbeFindsEveryFieldOfWindows7)
{
    FakeWindows fake(windows(6, 1));
    OsVersionRecord found;
    ASSERT_TRUE(getWindowsVersionInfo(fake, found));
    // windows() does not set the size, so 156 has to come from getWindowsVersionInfo.
    EXPECT_EQ(156u, found.osVersionInfoSize);
    EXPECT_EQ(2u, found.platformId);
    EXPECT_EQ(6u, found.majorVersion);
    EXPECT_EQ(1u, found.minorVersion);
    EXPECT_EQ(7601u, found.buildNumber);
    EXPECT_EQ(1u, found.servicePackMajor);
    EXPECT_EQ(0u, found.servicePackMinor);
    EXPECT_EQ(0x100u, found.suiteMask);
    EXPECT_EQ(1u, found.productType);
    // The first part is the tool's own version; only the other three come from the fake.
    EXPECT_EQ("3.0.0.beta|Windows 7|6.1|AMD64",
              formatSystemInfo(getWindowsName(fake), getWindowsVersion(fake), getProcessorArchitecture(fake)));
}

// 16 is the last minor version the probe tries, so a loop that stopped one step early would fail
// here and nowhere else in these tests.
TEST(VersionTest, MinorVersionAtTheTopOfItsRangeIsFoundAtTheLastStep)
{
    FakeWindows fake(windows(10, 16));
    OsVersionRecord found;
    EXPECT_TRUE(getWindowsVersionInfo(fake, found));
    EXPECT_EQ(16u, found.minorVersion);
}

// One field out of range makes the whole call return false, yet the record is still filled in with
// 0 for that field. Callers that use only the text form therefore see 6.17 as 6.0.
TEST(VersionTest, MinorVersionAboveItsRangeReadsZero)
{
    FakeWindows fake(windows(6, 17));
    OsVersionRecord found;
    EXPECT_FALSE(getWindowsVersionInfo(fake, found));
    EXPECT_EQ(0u, found.minorVersion);
    EXPECT_EQ(6u, found.majorVersion);
    EXPECT_EQ(7601u, found.buildNumber) << "later fields are still probed";
    EXPECT_EQ("6.0", getWindowsVersion(fake));
}

// Covers values at or next to the top of 32, 16 and 8 bit fields, where a search that computes its
// bounds in the width of the field could overflow or stop short.
TEST(VersionTest, ExtremeValuesOfWideFieldsAreFound)
{
    OsVersionRecord system = windows(0xFFFFFFFF, 0, 0xFFFFFFFE);
    system.suiteMask = 0xFFFF;
    system.productType = 255;
    FakeWindows fake(system);
    OsVersionRecord found;
    EXPECT_TRUE(getWindowsVersionInfo(fake, found));
    EXPECT_EQ(0xFFFFFFFFu, found.majorVersion);
    EXPECT_EQ(0xFFFFFFFEu, found.buildNumber);
    EXPECT_EQ(0xFFFFu, found.suiteMask);
    EXPECT_EQ(255u, found.productType);
}

TEST(VersionTest, ReleaseNames)
{
    // Names depend on the exact pair of major and minor version, and for 10.0 on the build too:
    // 21999 is still Windows 10 and 22000 is Windows 11. A pair without a name, such as 6.4 or
    // 10.1, gives plain Windows even when its build is 22000.
    const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::string>> table = {
        {4, 0, 7601, "Windows 95/Windows NT 4.0"}, {4, 10, 7601, "Windows 98"},
        {4, 90, 7601, "Windows 95/Windows NT 4.0"}, {5, 0, 7601, "Windows 2000"}, {5, 1, 7601, "Windows XP"},
        {5, 2, 7601, "Windows Server 2003"}, {6, 0, 7601, "Windows Vista"}, {6, 1, 7601, "Windows 7"},
        {6, 2, 9200, "Windows 8"}, {6, 3, 9600, "Windows 8.1"}, {6, 4, 7601, "Windows"},
        {10, 0, 10240, "Windows 10"}, {10, 0, 19045, "Windows 10"}, {10, 0, 21999, "Windows 10"},
        {10, 0, 22000, "Windows 11"}, {10, 0, 26100, "Windows 11"}, {10, 1, 22000, "Windows"},
        {11, 0, 22000, "Windows"}, {0, 0, 7601, "Windows"},
    };
    // Minor 90 lies beyond the probe's range of 0 to 16: it reads 0, so Windows ME passes for 4.0.
    for (const auto& [major, minor, build, name] : table) {
        FakeWindows fake(windows(major, minor, build));
        EXPECT_EQ(name, getWindowsName(fake)) << major << "." << minor << " build " << build;
    }
}

TEST(VersionTest, ProcessorArchitectureNames)
{
    // Codes 0, 6 and 9 have names; 5 and 12 stand for the codes that fall through to Unknown.
    const std::vector<std::pair<std::uint16_t, std::string>> table = {
        {0, "IA32"}, {6, "IA64"}, {9, "AMD64"}, {12, "Unknown"}, {5, "Unknown"}};
    for (const auto& [code, name] : table) {
        FakeWindows fake(windows(6, 1), code);
        EXPECT_EQ(name, getProcessorArchitecture(fake));
    }
}

TEST(VersionTest, SystemLineOnThisMachine)
{
    // Only the form can be checked, because name, version and architecture depend on the machine.
    // The [^|]+ parts demand that neither name is empty or contains the bar that separates the
    // parts.
    EXPECT_TRUE(std::regex_match(getSystemInfo(), std::regex(R"(3\.0\.0\.beta\|[^|]+\|\d+\.\d+\|[^|]+)")))
        << getSystemInfo();
}
