/*
 * Drives twpublish's build command through its command line and checks the update folder it
 * leaves: the packages, the catalogue twupdate.info and the file list twupdate.files. Tests
 * describe packages as SourcePackage values, writeRelease() puts them on disk with a release.txt,
 * and runTwPublish() builds from that. The result is read back with the updater's UpdateInfo and
 * FileList, with unzip and Python, or compared byte for byte. Exit codes carry the verdict: 0 for
 * a finished build, 1 for refused contents, 2 for a mistaken command line, 3 for a release file
 * that cannot be read.
 */
#include "FileList.h"
#include "PublishFixture.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "UpdateInfo.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <unistd.h>

using namespace tw::test;

namespace {

class BuildCommandTest : public PublishTest
{
protected:
    // Follows the order of standardPackages(). The target needs its closing slash, since names are
    // appended as they stand: "site/" and "fonts.zip" give "site/fonts.zip".
    std::vector<std::string> packagePaths(const std::string& target) const
    {
        std::vector<std::string> paths;
        for (const SourcePackage& package : standardPackages())
            paths.push_back(target + package.name);
        return paths;
    }
};

// An empty part counts as found in any text, so an expected message must not be empty if it is to
// prove something.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Computes each field anew from the source packages and the finished zips, and relies on the
// catalogue keeping the order of the release: line i belongs to package i.
TEST_F(BuildCommandTest, WritesACatalogueTheToolReadsWithEveryFieldComputed)
{
    buildStandardFolder(folder);

    const std::vector<std::string> lines = readLines(folder + "twupdate.info");
    const auto packages = standardPackages();
    // Ends the test on a mismatch, because the loop below indexes the lines by package number.
    ASSERT_EQ(packages.size(), lines.size());
    for (std::size_t i = 0; i < packages.size(); ++i) {
        SCOPED_TRACE(packages[i].name);
        const CatalogueFields fields = catalogueFields(lines[i]);
        const std::string package = folder + packages[i].name;
        EXPECT_EQ(packages[i].name, fields.packageName);
        EXPECT_EQ(md5OfFile(package), fields.packageMd5);
        EXPECT_EQ(packages[i].installed, fields.fileName);
        // A line holds two checksums: packageMd5 covers the zip as written, fileMd5 the contents
        // of the one installed file before packing.
        EXPECT_EQ(md5Hex(packages[i].files.at(packages[i].installed)), fields.fileMd5);
        EXPECT_EQ(packages[i].directory, fields.directory);
        // The size in bytes of the zip, not of the installed file, so it is taken from the
        // finished package.
        EXPECT_EQ(std::to_string(Poco::File(package).getSize()), fields.size);
        EXPECT_EQ("", fields.reserved);
        EXPECT_EQ(packages[i].flagged ? "true" : "false", fields.flag);
    }

    // The fields above were split by a test helper; the same bytes must also pass the updater's
    // parser, which turns the flag field's "true" or "false" into isFlagged().
    std::ifstream catalogue(folder + "twupdate.info", std::ios::binary);
    const auto entries = tw::updater::UpdateInfo::read(catalogue)->entries();
    ASSERT_EQ(packages.size(), entries.size());
    EXPECT_TRUE(entries[0]->isFlagged());
    EXPECT_FALSE(entries[1]->isFlagged());
}

TEST_F(BuildCommandTest, WritesAFileListNamingEveryFileEachPackageInstalls)
{
    buildStandardFolder(folder);
    EXPECT_FALSE(exists(folder + "twupdate.files2")) << "only a signature makes its SHA-256s worth anything";

    // Read with the tool's own reader, which refuses a list that is not whole.
    const tw::updater::FileList list = tw::updater::FileList::read(readFile(folder + "twupdate.files"));
    EXPECT_TRUE(list.describes(readFile(folder + "twupdate.info")));
    const auto packages = standardPackages();
    ASSERT_EQ(packages.size(), list.getPackages().size());
    for (std::size_t i = 0; i < packages.size(); ++i) {
        SCOPED_TRACE(packages[i].name);
        const auto& listed = list.getPackages()[i];
        EXPECT_EQ(packages[i].name, listed.name);
        EXPECT_EQ(md5OfFile(folder + packages[i].name), listed.md5);
        // Both sides are keyed by path, so the order of files within a package does not matter,
        // while path, MD5 and size do. Only source files are expected: a listed side entry such as
        // Tidewell.exe.MD5 would make the maps differ.
        std::map<std::string, tw::updater::ListedFile> expected;
        for (const auto& [name, bytes] : packages[i].files)
            expected[name] = {name, md5Hex(bytes), bytes.size()};
        std::map<std::string, tw::updater::ListedFile> files;
        for (const tw::updater::ListedFile& file : *listed.files)
            files[file.path] = file;
        EXPECT_TRUE(expected == files) << "side entries and folders are not installed files";
    }
    // Builds once more into the same folder, this time for the summary on standard output.
    EXPECT_TRUE(contains(runTwPublish({"build", writeRelease(packages), folder}).out,
                         "wrote 3 package(s), twupdate.files and twupdate.info"));
}

TEST_F(BuildCommandTest, EveryPackagePassesUnzipAndPythonsZipfile)
{
    buildStandardFolder(folder);

    for (const std::string& package : packagePaths(folder)) {
        // With -t unzip unpacks each entry without storing it and compares its CRC, so damaged
        // data shows as well as a damaged directory.
        const ProcessResult unzip = runProcess("unzip", {"-t", package});
        EXPECT_EQ(0, unzip.exitCode) << unzip.out << unzip.err;
        EXPECT_TRUE(contains(unzip.out, "No errors detected")) << unzip.out;
    }
    std::vector<std::string> args{std::string(TWPUBLISH_TEST_DIR) + "/check_packages.py"};
    const auto packages = packagePaths(folder);
    args.insert(args.end(), packages.begin(), packages.end());
    const ProcessResult python = runProcess("/usr/bin/python3", args);
    EXPECT_EQ(0, python.exitCode) << python.out << python.err;
}

TEST_F(BuildCommandTest, UnzipGivesBackExactlyTheSourceFilesAndTheirSideEntries)
{
    const auto packages = standardPackages();
    buildStandardFolder(folder);

    for (const SourcePackage& package : packages) {
        SCOPED_TRACE(package.name);
        // One folder for each package, so that the comparison below sees the files of this zip
        // alone.
        const std::string out = root / ("unzipped/" + package.name + "/");
        Poco::File(out).createDirectories();
        const ProcessResult unzip = runProcess("unzip", {"-q", folder + package.name, "-d", out});
        ASSERT_EQ(0, unzip.exitCode) << unzip.err;
        // Starts as a copy, and the loop walks package.files instead of this map: each added name
        // sorts after the one it came from, so a loop over the growing map would go on to
        // Tidewell.exe.MD5.MD5 and never end.
        std::map<std::string, std::string> expected = package.files;
        for (const auto& [name, bytes] : package.files)
            expected[name + ".MD5"] = md5Hex(bytes) + "\n";
        // Comparing whole maps catches a surplus file as well as a missing or altered one.
        EXPECT_EQ(expected, filesBelow(out));
    }
}

TEST_F(BuildCommandTest, BuildingTwiceGivesTheSameBytesWhateverTheFileTimesAndOrder)
{
    buildStandardFolder(folder);

    // A second copy of the sources, written in the opposite order and with
    // other modification times.
    const std::string copy = root / "copy/";
    // The standard build above must come first, as it leaves the sources here, release.txt
    // included. The map is sorted by path, so walking it backwards creates the files in the
    // opposite order.
    std::map<std::string, std::string> sources = filesBelow(releaseDir);
    for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
        writeFile(copy + it->first, it->second);
        // A fixed time long past, so that a file time copied into a zip would make the two builds
        // differ.
        Poco::File(copy + it->first).setLastModified(Poco::Timestamp::fromEpochTime(1000000000));
    }
    const std::string other = root / "other/00-updates/";
    const ProcessResult second = runTwPublish({"build", copy + "release.txt", other});
    ASSERT_EQ(0, second.exitCode) << second.err;

    const auto first = filesBelow(folder);
    // Guards the comparison that follows: two empty folders would be equal too.
    EXPECT_EQ(5u, first.size()) << "three packages, the file list and the catalogue";
    EXPECT_TRUE(first == filesBelow(other)) << "the two builds differ";
}

// Each case spoils a valid release in one way and runs a build of its own. The message must name
// the culprit, and the target folder must not even be created, so the refusal has to come before
// the first write.
TEST_F(BuildCommandTest, RefusedReleasesNameThePackageAndTheReasonAndWriteNothing)
{
    using Change = std::function<void(std::vector<SourcePackage>&)>;
    struct Case
    {
        // Shown on failure, but also compared in the loop to pick the one case that needs its
        // release file changed by hand; rename it in both places.
        std::string label;
        Change change;
        // Each of these parts must occur in the error output, in whatever order.
        std::vector<std::string> expected;
        // Further text for the release file, for mistakes that a SourcePackage cannot express.
        std::string extraText = "";
    };
    // The return type is spelled out because a lambda would otherwise return a copy, and the
    // changes made through it would be lost.
    auto launcher = [](std::vector<SourcePackage>& packages) -> SourcePackage& { return packages[0]; };
    // Some cases differ by little: Tidewell.exe.MD5 is exactly the name of a side entry, while
    // Tidewell.exe.md5 only collides with one when case is ignored. The directory jre/../.. enters
    // jre, returns to the root and then leaves it. The line numbers expected for extra.zip count
    // on a standard release of 19 lines: a blank line is 20, the section 21, its first key 22 and
    // its second 23. A missing key is reported at the section's line.
    const std::vector<Case> cases = {
        {"colon in a package name", [&](auto& p) { launcher(p).name = "Tidewell:win.zip"; },
         {"Tidewell:win.zip", "colon"}},
        {"colon in a file name", [&](auto& p) { launcher(p).files["jre/a:b.txt"] = "x"; },
         {"Tidewell-win.zip", "jre/a:b.txt", "colon"}},
        {"colon in the installed file", [&](auto& p) { launcher(p).installed = "C:Tidewell.exe"; },
         {"Tidewell-win.zip", "colon"}},
        {"absolute directory", [&](auto& p) { launcher(p).directory = "/opt/tidewell"; },
         {"Tidewell-win.zip", "absolute"}},
        {"directory climbing out", [&](auto& p) { launcher(p).directory = "jre/../.."; },
         {"Tidewell-win.zip", "climbs out"}},
        {"installed file climbing out", [&](auto& p) { launcher(p).installed = "../Tidewell.exe"; },
         {"Tidewell-win.zip", "climbs out"}},
        {"backslash in a file name", [&](auto& p) { launcher(p).files["jre\\java.dll"] = "x"; },
         {"Tidewell-win.zip", "backslash"}},
        {"backslash in the directory", [&](auto& p) { p[2].directory = "docs\\help"; }, {"help.zip", "backslash"}},
        {"installed file missing from the package", [&](auto& p) { launcher(p).installed = "Missing.exe"; },
         {"Tidewell-win.zip", "Missing.exe", "is not in the package"}},
        {"installed file is a folder", [&](auto& p) { launcher(p).installed = "jre"; },
         {"Tidewell-win.zip", "is a folder in the package"}},
        {"two packages of one name", [&](auto& p) { p[2].name = "fonts.zip"; }, {"fonts.zip", "same name"}},
        {"two package names differing in case", [&](auto& p) { p[2].name = "FONTS.zip"; },
         {"FONTS.zip", "differs only in case"}},
        {"a file named like a side entry", [&](auto& p) { launcher(p).files["Tidewell.exe.MD5"] = "x"; },
         {"Tidewell-win.zip", "Tidewell.exe.MD5", "side entry"}},
        {"file names differing in case", [&](auto& p) { launcher(p).files["TIDEWELL.EXE"] = "x"; },
         {"Tidewell-win.zip", "differ only in case"}},
        {"a file colliding with a side entry", [&](auto& p) { launcher(p).files["Tidewell.exe.md5"] = "x"; },
         {"Tidewell-win.zip", "Tidewell.exe.md5", "differ only in case"}},
        {"a character Windows cannot store", [&](auto& p) { p[2].files["en/why?.html"] = "x"; },
         {"help.zip", "en/why?.html", "Windows"}},
        {"a name Windows reads as the parent", [&](auto& p) { p[2].files["en/.../x"] = "x"; },
         {"help.zip", "climbs out"}},
        {"a package named like the catalogue", [&](auto& p) { p[1].name = "twupdate.info"; },
         {"twupdate.info", "catalogue's own"}},
        {"a package named like the file list", [&](auto& p) { p[1].name = "TWUPDATE.files"; },
         {"TWUPDATE.files", "file list's own"}},
        {"a package named like the file list with SHA-256s", [&](auto& p) { p[1].name = "Twupdate.Files2"; },
         {"Twupdate.Files2", "file list's own"}},
        {"a package named like the signature", [&](auto& p) { p[1].name = "twupdate.SIG"; },
         {"twupdate.SIG", "signature's own"}},
        {"a package name changing the address", [&](auto& p) { p[1].name = "fonts#2.zip"; },
         {"fonts#2.zip", "address"}},
        {"a package name with a folder", [&](auto& p) { p[1].name = "fonts/fonts.zip"; },
         {"fonts/fonts.zip", "plain file name"}},
        {"missing source folder",
         [&](auto& p) {
             // The files are removed along with the change of source, since writing them would
             // create the very folder that has to be missing.
             p[1].source = "nowhere";
             p[1].files.clear();
         },
         {"fonts.zip", "does not exist"}},
        {"unknown key", [](auto&) {}, {"release.txt:22", "unknown key \"sauce\""}, "\n[extra.zip]\nsauce = win\n"},
        {"a flag that is neither true nor false", [](auto&) {}, {"release.txt:23", "\"true\" or \"false\""},
         "\n[extra.zip]\nsource = win\nflagged = yes\ninstalled = Tidewell.exe\n"},
        {"a package without its installed file", [](auto&) {}, {"release.txt:21", "extra.zip", "no installed"},
         "\n[extra.zip]\nsource = win\n"},
        {"a value outside any package", [](auto&) {}, {"release.txt:1", "outside"}, ""},
    };
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // Cases get case-1/, case-2/ and so on, so that nothing left by an earlier one can decide
        // whether the target exists.
        const std::string dir = root / ("case-" + std::to_string(++number) + "/");
        auto packages = standardPackages();
        test.change(packages);
        std::string release = writeRelease(packages, test.extraText, dir);
        if (test.label == "a value outside any package")
            writeFile(release, "source = win\n" + readFile(release));
        const std::string target = dir + "site/";
        const ProcessResult result = runTwPublish({"build", release, target});
        EXPECT_EQ(1, result.exitCode) << result.err;
        for (const std::string& part : test.expected)
            EXPECT_TRUE(contains(result.err, part)) << "missing \"" << part << "\" in:\n" << result.err;
        EXPECT_TRUE(contains(result.err, "nothing was written")) << result.err;
        EXPECT_FALSE(exists(target));
    }
}

TEST_F(BuildCommandTest, SymbolicLinksInASourceFolderAreRefused)
{
    const std::string release = writeRelease(standardPackages());
    // The link can only be made once writeRelease() has created win/. It points to a file beside
    // it that exists, so the refusal is for being a link, not for leading nowhere.
    ASSERT_EQ(0, ::symlink("Tidewell.exe", (releaseDir + "win/Tidewell-link.exe").c_str()));

    const ProcessResult result = runTwPublish({"build", release, folder});

    EXPECT_EQ(1, result.exitCode);
    EXPECT_TRUE(contains(result.err, "Tidewell-link.exe\" is a symbolic link")) << result.err;
    EXPECT_FALSE(exists(folder));
}

TEST_F(BuildCommandTest, ARefusedRebuildLeavesTheFolderAsItWas)
{
    buildStandardFolder(folder);
    const auto before = filesBelow(folder);
    auto packages = standardPackages();
    // The first package is changed validly and only the second is wrong: a build that wrote each
    // package as soon as it was checked would have replaced the first before refusing.
    packages[0].files["Tidewell.exe"] = "a newer launcher";
    packages[1].installed = "missing.ttf";

    const ProcessResult result = runTwPublish({"build", writeRelease(packages), folder});

    EXPECT_EQ(1, result.exitCode);
    EXPECT_TRUE(before == filesBelow(folder));
}

// A file the catalogue does not list is reported on standard error but neither deleted nor counted
// as a failure.
TEST_F(BuildCommandTest, ARebuildReplacesThePackagesAndNotesFilesTheCatalogueDoesNotList)
{
    buildStandardFolder(folder);
    writeFile(folder + "old-launcher.zip", "last year's package");
    auto packages = standardPackages();
    packages[0].files["Tidewell.exe"] = "a newer launcher";

    const ProcessResult result = runTwPublish({"build", writeRelease(packages), folder});

    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_TRUE(contains(result.err, "old-launcher.zip\", which the catalogue does not list")) << result.err;
    EXPECT_EQ(md5Hex("a newer launcher"), catalogueFields(readLines(folder + "twupdate.info")[0]).fileMd5);
    EXPECT_EQ("last year's package", readFile(folder + "old-launcher.zip"));
    // No name with .partial may remain once the build has succeeded.
    for (const auto& [name, bytes] : filesBelow(folder))
        EXPECT_EQ(std::string::npos, name.find(".partial")) << name;
}

TEST_F(BuildCommandTest, CommandLineMistakesExitWithTwoAndTheUsage)
{
    // 32 bytes in base64, as keygen prints a public key.
    const std::string PUBLIC_KEY = std::string(43, 'A') + "=";
    // Release numbers are refused when zero, negative, written with leading zeros or too large:
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. A key must match
    // exactly, so even a trailing newline spoils it, and three keys are too many.
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"publish"},
        {"build", "release.txt"},
        {"build", "a", "b", "c"},
        {"verify"},
        {"status", "drive"},
        {"build", "--ca-file", "ca.pem", "release.txt", "folder"},
        {"verify", "--ca-file"},
        {"verify", "--quick", "folder"},
        {"verify", "http://updates.example/00-updates/"},
        {"status", "drive", "ftp://updates.example/00-updates/"},
        {"verify", "--ca-file", "/nonexistent/ca.pem", "https://127.0.0.1:9/00-updates/"},
        {"keygen"},
        {"keygen", "a.pem", "b.pem"},
        {"keygen", "--sign", "a.pem", "b.pem"},
        {"build", "--sign"},
        {"build", "--release", "3", "release.txt", "folder"},
        {"build", "--sign", "key.pem", "--release", "0", "release.txt", "folder"},
        {"build", "--sign", "key.pem", "--release", "007", "release.txt", "folder"},
        {"build", "--sign", "key.pem", "--release", "-1", "release.txt", "folder"},
        {"build", "--sign", "key.pem", "--release", "9223372036854775808", "release.txt", "folder"},
        {"verify", "--key", "not a key", "folder"},
        {"verify", "--key", std::string(43, 'A') + "=\n", "folder"},
        {"verify", "--key", PUBLIC_KEY, "--key", PUBLIC_KEY, "--key", PUBLIC_KEY, "folder"},
        {"status", "--key", PUBLIC_KEY, "drive", "folder"},
        {"build", "--key", PUBLIC_KEY, "release.txt", "folder"},
    };
    for (const auto& args : mistakes) {
        const ProcessResult result = runTwPublish(args);
        EXPECT_EQ(2, result.exitCode) << ::testing::PrintToString(args);
        EXPECT_TRUE(contains(result.err, "usage:")) << result.err;
        // The usage goes to standard error alone after a mistake; when asked for with --help, as
        // below, it goes to standard output and the exit code is 0.
        EXPECT_EQ("", result.out);
    }
    const ProcessResult help = runTwPublish({"--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_TRUE(contains(help.out, "twpublish build")) << help.out;
}

TEST_F(BuildCommandTest, AReleaseFileThatCannotBeReadFailsWithThree)
{
    // Nothing has written this file, so the build fails on reading it, which code 3 keeps apart
    // from a release that was read and refused with 1.
    const ProcessResult result = runTwPublish({"build", releaseDir + "missing.txt", folder});
    EXPECT_EQ(3, result.exitCode);
    EXPECT_TRUE(contains(result.err, "missing.txt")) << result.err;
    EXPECT_FALSE(exists(folder));
}
