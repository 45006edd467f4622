/*
 * Builds made-up launcher releases in memory as lists of packages with their file contents;
 * nothing here touches a drive or a server. The release number sets the random seeds and the
 * version texts, so the same number names the same release again and another number gives other
 * contents. The tool travels as the last package of both kinds of release, and listingOf splits a
 * finished list into what is published and what is listed a second time.
 */
#include "DriveRelease.h"

#include "TestFiles.h"

#include <set>

namespace tw::test {

const std::string RELEASED_TOOL = "duzivedi";
const std::string MAC_LEFTOVER = "Tidewell.app/Contents/MacOS/JavaApplicationStub";

std::string toolOfRelease(int number)
{
    // Read once per process, as the build stays the same while the tests run.
    static const std::string built = readFile(E2E_TOOL);
    // Release 1 is the build byte for byte; release 2 ends with the extra line "# drive release
    // 2".
    return number == 1 ? built : built + "\n# drive release " + std::to_string(number) + "\n";
}

std::vector<LauncherPackage> driveRelease(int number)
{
    // Seeds of neighbouring releases lie 1000 apart, so the small offsets below cannot meet.
    const unsigned seed = static_cast<unsigned>(number) * 1000;
    const std::string version = std::to_string(number);
    LauncherPackage runtime{"Tidewell-runtime.zip", "jre", "lib/rt.jar",
                            {{"lib/rt.jar", randomBytes(512 * 1024, seed + 1)},
                             {"bin/java", randomBytes(24 * 1024, seed + 2)},
                             {"release", "JAVA_VERSION=\"17.0." + version + "\"\n"}}};
    // The letter's character code keeps the jars apart: in release 2, "a" (97) gets seed 2107 and
    // "h" gets 2114, clear of offsets 1 to 5.
    for (const char* jar : {"a", "b", "c", "d", "e", "f", "g", "h"})
        runtime.files["lib/ext/" + std::string(jar) + ".jar"] = randomBytes(8 * 1024, seed + 10 + jar[0]);
    LauncherPackage help{"help.zip", "help", "en/index.html", {}};
    for (const char* language : {"de", "en", "es", "fr", "it", "pt_BR"})
        help.files[std::string(language) + "/index.html"] = "<h1>" + std::string(language) + " " + version + "</h1>\n";
    return {
        {"Tidewell-launcher.zip", ".", "Tidewell.jar",
         {{"Tidewell.jar", randomBytes(96 * 1024, seed + 3)},
          {"Tidewell.exe", randomBytes(48 * 1024, seed + 4)},
          {"Tidewell_linux.bat", "#!/bin/sh\n# drive release " + version + "\nexec jre/bin/java -jar Tidewell.jar\n"}}},
        runtime,
        help,
        {"Tidewell.app.zip", "Tidewell.app", "Contents/Info.plist",
         {{"Contents/Info.plist", "<plist><string>" + version + "</string></plist>\n"},
          {"Contents/MacOS/Tidewell", randomBytes(16 * 1024, seed + 5)}}},
        {"duzivedi.zip", ".", RELEASED_TOOL, {{RELEASED_TOOL, toolOfRelease(number)}}},
    };
}

std::vector<LauncherPackage> twoFolderRelease(int number)
{
    // The extra 500 keeps these seeds away from those of driveRelease with the same number.
    const unsigned seed = static_cast<unsigned>(number) * 1000 + 500;
    const std::string version = std::to_string(number);
    LauncherPackage english{"Tidewell-guide.zip", "guide/en", "guide.pdf",
                            {{"guide.pdf", randomBytes(384 * 1024, seed + 1)},
                             {"pictures/map.png", randomBytes(64 * 1024, seed + 2)},
                             {"index.html", "<h1>Guide " + version + "</h1>\n"}}};
    LauncherPackage portuguese = english;
    portuguese.directory = "guide/pt_BR";
    // The tool is that of release 1 whatever the number, so between two such releases only the
    // guide changes.
    return {english, portuguese, {"duzivedi.zip", ".", RELEASED_TOOL, {{RELEASED_TOOL, toolOfRelease(1)}}}};
}

ReleaseListing listingOf(const std::vector<LauncherPackage>& release)
{
    std::set<std::string> names;
    ReleaseListing listing;
    // insert reports true for a name's first appearance. From twoFolderRelease, guide/en and the
    // tool go to published and guide/pt_BR goes to listedAgain.
    for (const LauncherPackage& p : release)
        (names.insert(p.name).second ? listing.published : listing.listedAgain).push_back(p);
    return listing;
}

} // namespace tw::test
