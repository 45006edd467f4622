#include "Configuration.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TidewellDirectory.h"

#include <gtest/gtest.h>

using namespace tw::util;

namespace {

class ConfigurationTest : public ::testing::Test
{
protected:
    void SetUp() override { TidewellDirectory::initFromProgramPath(drive / "duzivedi"); }

    void writeProperties(const std::string& text) { tw::test::writeFile(drive / ".lib/tidewell.properties", text); }

    tw::test::TempDir drive;
};

} // namespace

TEST_F(ConfigurationTest, PropertiesFileLiesInTheLibraryDirectory)
{
    EXPECT_EQ(drive / ".lib/tidewell.properties", propertiesFilePath());
}

TEST_F(ConfigurationTest, MissingFileGivesEveryDefault)
{
    auto config = loadProperties();
    EXPECT_EQ(47397, readIntSetting(*config, "bs_instance_socket", 47397));
    EXPECT_EQ(47391, readIntSetting(*config, "tw_instance_socket", 47391));
    EXPECT_EQ(1, readIntSetting(*config, "log_level", 1));
    EXPECT_EQ("tidewell_log.log", config->getString("java.util.logging.FileHandler.pattern", "tidewell_log.log"));
}

TEST_F(ConfigurationTest, IntegerValuesAsTheLauncherWritesThem)
{
    writeProperties("log_level = 0x7\n"
                    "bs_instance_socket=40001\n"
                    "tw_instance_socket=${bs_instance_socket}\n"
                    "auto_update=false\n"
                    "empty_port=\n"
                    "word_port=forty\n"
                    "spaced_port : 40002\n");
    auto config = loadProperties();
    EXPECT_EQ(7, readIntSetting(*config, "log_level", 1));
    EXPECT_EQ(40001, readIntSetting(*config, "tw_instance_socket", 47391));
    EXPECT_EQ(40002, readIntSetting(*config, "spaced_port", 1));
    // A value that is no number falls back to the key's default instead of ending the tool.
    EXPECT_EQ(47397, readIntSetting(*config, "empty_port", 47397));
    EXPECT_EQ(47391, readIntSetting(*config, "word_port", 47391));
}
