#include "FileListEdits.h"
#include "NginxServer.h"
#include "PublishFixture.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TestPki.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

using namespace tw::test;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/// Every file and folder below a folder with its bytes and modification
/// time: any change to the drive shows in it.
std::map<std::string, std::string> snapshot(const std::string& folder)
{
    std::map<std::string, std::string> state;
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    for (const std::string& name : names) {
        const std::string path = Poco::Path(folder).makeDirectory().setFileName(name).toString();
        Poco::File item(path);
        const std::string time = std::to_string(item.getLastModified().epochMicroseconds());
        if (item.isDirectory()) {
            state[name + "/"] = time;
            for (const auto& [inner, value] : snapshot(path))
                state[name + "/" + inner] = value;
        } else {
            state[name] = time + " " + readFile(path);
        }
    }
    return state;
}

/// A drive on which three files of the launcher package are damaged or
/// missing, the fonts are current and the help pages are missing.
class StatusCommandTest : public PublishTest
{
protected:
    void SetUp() override
    {
        buildStandardFolder(folder);
        const auto packages = standardPackages();
        for (const auto& [name, bytes] : packages[0].files)
            writeFile(drive + name, bytes);
        writeFile(drive + "Tidewell.exe", DAMAGED_LAUNCHER);
        writeFile(drive + "jre/empty.cfg", "x");
        Poco::File(drive + "jre/bin/java.dll").remove();
        writeFile(drive + ".lib/tidewell.properties", "log_level=8\n");
        for (const auto& [name, bytes] : packages[1].files)
            writeFile(drive + ".lib/" + name, bytes);
    }

    std::string packageMd5(std::size_t index) const
    {
        return catalogueFields(readLines(folder + "twupdate.info").at(index)).packageMd5;
    }

    const std::string drive = root / "Tidewell Drive/";
    /// As long as the launcher, so that only its MD5 tells.
    const std::string DAMAGED_LAUNCHER = "launcher 3.2 for Windowz";
};

} // namespace

TEST_F(StatusCommandTest, TellsWhichPackagesTheDriveNeedsAndWhyWithoutChangingIt)
{
    const auto before = snapshot(drive);

    const ProcessResult result = runTwPublish({"status", drive, folder});

    EXPECT_EQ(1, result.exitCode) << result.err;
    const std::string launcherMd5 = md5Hex(DAMAGED_LAUNCHER);
    const std::string wanted = md5Hex(standardPackages()[0].files.at("Tidewell.exe"));
    const std::string launcher = "line 1  Tidewell-win.zip (flagged)  needed: ";
    const std::string help = "line 3  help.zip  needed: ";
    EXPECT_EQ(launcher + "\"Tidewell.exe\" differs (MD5 " + launcherMd5 + ", current " + wanted + ")\n" +
                  launcher + "\"jre/bin/java.dll\" is missing\n" +
                  launcher + "\"jre/empty.cfg\" differs (1 bytes, current 0)\n"
                  "line 2  fonts.zip  current\n" +
                  help + "\"docs/help/en/index.html\" is missing\n" +
                  help + "\"docs/help/fr/Aide \xC3\xA9t\xC3\xA9.html\" is missing\n" +
                  drive + ": 2 of 3 package(s) needed, " +
                  std::to_string(Poco::File(folder + "Tidewell-win.zip").getSize() +
                                 Poco::File(folder + "help.zip").getSize()) +
                  " bytes to download\n",
              result.out);
    EXPECT_EQ("", result.err);
    EXPECT_TRUE(before == snapshot(drive)) << "the drive changed";
}

TEST_F(StatusCommandTest, AnInstallationThatWasCutOffIsNeededAgain)
{
    writeFile(drive + ".tmp/" + packageMd5(1) + ".installing", "");

    const ProcessResult result = runTwPublish({"status", drive, folder});

    EXPECT_EQ(1, result.exitCode);
    EXPECT_TRUE(contains(result.out, "line 2  fonts.zip  needed: an earlier installation of it was cut off"))
        << result.out;
}

TEST_F(StatusCommandTest, EntriesTheToolRefusesOrIgnoresAreShownButNeverNeeded)
{
    const auto lines = readLines(folder + "twupdate.info");
    CatalogueFields refused = catalogueFields(lines[2]);
    writeFile(folder + "twupdate.info", lines[0] + "\n" + lines[1] + "\n" + refused.packageName + ":" +
                                            refused.packageMd5 + ":index.html:" + refused.fileMd5 +
                                            ":../outside:1::false\nnot a line\n");
    vouchForCatalogue(folder);

    const ProcessResult result = runTwPublish({"status", drive, folder});

    EXPECT_TRUE(contains(result.out, "line 3  help.zip  refused by the tool: its directory \"../outside\"")) << result.out;
    EXPECT_TRUE(contains(result.out, "line 4: note: not 8 fields (1), the tool ignores it")) << result.out;
    EXPECT_TRUE(contains(result.out, "1 of 3 package(s) needed")) << result.out;
}

TEST_F(StatusCommandTest, ARepairedDriveNeedsNothing)
{
    for (const auto& [path, bytes] : installedFiles(standardPackages()))
        writeFile(drive + path, bytes);

    const ProcessResult result = runTwPublish({"status", drive, folder});

    EXPECT_EQ(0, result.exitCode) << result.out;
    EXPECT_TRUE(contains(result.out, "no package needed; the tool would find the drive repaired")) << result.out;
}

TEST_F(StatusCommandTest, WithoutADriveOrACatalogueNothingCanBeTold)
{
    const ProcessResult noDrive = runTwPublish({"status", root / "no drive", folder});
    EXPECT_EQ(3, noDrive.exitCode);
    EXPECT_TRUE(contains(noDrive.err, "no drive")) << noDrive.err;

    const ProcessResult noCatalogue = runTwPublish({"status", drive, root / "empty"});
    EXPECT_EQ(3, noCatalogue.exitCode);
    EXPECT_TRUE(contains(noCatalogue.err, "cannot read the catalogue")) << noCatalogue.err;
    EXPECT_EQ("", noCatalogue.out);

    // A catalogue that its file list does not vouch for is no catalogue to the tool.
    writeFile(folder + "twupdate.info", readFile(folder + "twupdate.info") + "\n");
    const ProcessResult otherList = runTwPublish({"status", drive, folder});
    EXPECT_EQ(3, otherList.exitCode);
    EXPECT_TRUE(contains(otherList.err, "does not match its file list")) << otherList.err;
}

TEST_F(StatusCommandTest, AServedFolderGivesTheSameAnswer)
{
    TestPki pki(root / "pki");
    NginxServer nginx(root / "nginx", root / "site", pki.issueServerCertificate("host", {"127.0.0.1"}));
    nginx.start();
    const auto before = snapshot(drive);

    const ProcessResult local = runTwPublish({"status", drive, folder});
    const ProcessResult served = runTwPublish(
        {"status", "--ca-file", pki.authorityCertificateFile(), drive, nginx.origin() + "/00-updates/"});

    EXPECT_EQ(1, served.exitCode) << served.err;
    EXPECT_EQ(local.out, served.out);
    EXPECT_EQ(0, nginx.countRequests("/00-updates/help.zip")) << "status downloads no package";
    EXPECT_TRUE(before == snapshot(drive));
}
