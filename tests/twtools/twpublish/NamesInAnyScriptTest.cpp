// twpublish takes names outside any one code page, on its command line
// and in its release's folders, as the publisher wrote them: on Windows
// they reach it as the wide command line and are read by UTF-8 paths.
#include "PublishFixture.h"

#include "PackageUnpacker.h"
#include "TestFiles.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using namespace tw::test;

namespace {

class NamesInAnyScriptTest : public PublishTest
{
};

} // namespace

TEST_F(NamesInAnyScriptTest, AReleaseInAFolderNamedInAnyScriptIsPublishedWhole)
{
    const std::string releaseFolder = root / "Ver\xC3\xB6" "ffentlichung \xE6\x96\x87\xE5\xAD\x97/";
    const std::string updateFolder = root / "Ausgabe \xE6\x96\x87\xE5\xAD\x97/00-updates/";
    const auto packages = standardPackages();
    const std::string release = writeRelease(packages, "", releaseFolder);

    const ProcessResult result = runTwPublish({"build", release, updateFolder});

    ASSERT_EQ(0, result.exitCode) << result.out << result.err;
    for (const SourcePackage& package : packages) {
        const std::string unpackDir = root / ("unpacked/" + package.name);
        ASSERT_TRUE(tw::updater::PackageUnpacker::unpackChecked(updateFolder + package.name, unpackDir))
            << package.name;
        for (const auto& [name, bytes] : package.files)
            EXPECT_TRUE(readFile(unpackDir + "/" + name) == bytes) << package.name << ": " << name;
    }
}
