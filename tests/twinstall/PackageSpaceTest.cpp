/*
 * Checks how much free space a package needs: the rest of its download plus the size of its
 * unpacked files. One table covers kept parts, an absent or empty file list, and sums too large
 * for 64 bits.
 */
#include "PackageSpace.h"

#include <gtest/gtest.h>

#include <optional>

using tw::updater::ListedFiles;
using tw::updater::PackageSpace;

namespace {

struct SpaceCase
{
    const char* what;
    Poco::UInt64 downloadBytes;
    std::optional<ListedFiles> files;
    Poco::UInt64 keptBytes;
    Poco::UInt64 needed;
};

} // namespace

TEST(PackageSpaceTest, APackageNeedsWhatIsLeftOfItsDownloadAndAllItUnpacks)
{
    const ListedFiles twoFiles = {{"a.txt", "", 300}, {"lib/b.jar", "", 900}};
    // With 600 of 1000 bytes kept, 400 remain, and the files add 300 + 900. Kept bytes beyond the
    // download count as 1000, so the subtraction cannot wrap below zero.
    const std::vector<SpaceCase> cases = {
        {"listed files, nothing kept", 1000, twoFiles, 0, 1000 + 1200},
        {"a part being continued needs only its rest", 1000, twoFiles, 600, 400 + 1200},
        {"the whole package already there", 1000, twoFiles, 1000, 1200},
        {"more kept than the package has counts as all of it", 1000, twoFiles, 5000, 1200},
        {"without a list the package's size is the least it unpacks to", 1000, std::nullopt, 0, 2000},
        {"without a list, with a part", 1000, std::nullopt, 250, 750 + 1000},
        {"an empty list unpacks nothing", 1000, ListedFiles{}, 0, 1000},
        {"sizes whose sum would wrap need all there is", 1000,
         ListedFiles{{"a.bin", "", ~Poco::UInt64(0)}, {"b.bin", "", ~Poco::UInt64(0)}}, 0, ~Poco::UInt64(0)},
    };
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A null pointer means no list is known, unlike an empty list, which adds nothing.
        const PackageSpace space = PackageSpace::of(c.downloadBytes, c.files ? &*c.files : nullptr);
        EXPECT_EQ(c.downloadBytes, space.download);
        EXPECT_EQ(c.needed, space.neededBefore(c.keptBytes));
    }
}
