#include "PublishFixture.h"

#include "TestFiles.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/StringTokenizer.h>


namespace tw::test {

ProcessResult runTwPublish(const std::vector<std::string>& args, const std::string& workingDir)
{
    return runProcess(TWPUBLISH_BINARY, args, workingDir);
}

namespace {

void collectFiles(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>& files)
{
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    for (const std::string& name : names) {
        const std::string path = Poco::Path(folder).makeDirectory().setFileName(name).toString();
        if (Poco::File(path).isDirectory())
            collectFiles(path, prefix + name + "/", files);
        else
            files[prefix + name] = readFile(path);
    }
}

} // namespace

std::map<std::string, std::string> filesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    collectFiles(folder, "", files);
    return files;
}

CatalogueFields catalogueFields(const std::string& line)
{
    Poco::StringTokenizer fields(line, ":");
    if (fields.count() != 8)
        throw std::runtime_error("not a catalogue line: " + line);
    return {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
}

std::vector<PublishTest::SourcePackage> PublishTest::standardPackages() const
{
    std::string compressible;
    for (int i = 0; i < 20000; ++i)
        compressible += "class " + std::to_string(i % 97) + " loads the launcher\n";
    return {
        {"Tidewell-win.zip", "win", ".", "Tidewell.exe", true,
         {{"Tidewell.exe", "launcher 3.2 for Windows"},
          {"Tidewell_linux.bat", "#!/bin/sh\nexec java -jar Tidewell.jar\n"},
          {"jre/lib/rt.jar", compressible},
          {"jre/bin/java.dll", randomBytes(300 * 1024, 3)},
          {"jre/empty.cfg", ""}}},
        {"fonts.zip", "fonts", ".lib", "delicious.ttf", false,
         {{"delicious.ttf", randomBytes(5000, 4)}, {"delicious-bold.ttf", randomBytes(6000, 5)}}},
        {"help.zip", "help pages", "docs/help", "en/index.html", false,
         {{"en/index.html", "<p>help</p>"}, {"fr/Aide \xC3\xA9t\xC3\xA9.html", "<p>aide</p>"}}},
    };
}

std::string PublishTest::releaseText(const std::vector<SourcePackage>& packages)
{
    std::string text = "# A release of the launcher\n";
    for (const SourcePackage& package : packages) {
        text += "\n[" + package.name + "]\n";
        text += "source = " + package.source + "\n";
        text += "directory = " + package.directory + "\n";
        text += "installed = " + package.installed + "\n";
        text += std::string("flagged = ") + (package.flagged ? "true" : "false") + "\n";
    }
    return text;
}

std::string PublishTest::writeRelease(const std::vector<SourcePackage>& packages, const std::string& extraText,
                                      const std::string& dir)
{
    const std::string base = dir.empty() ? releaseDir : dir;
    for (const SourcePackage& package : packages) {
        for (const auto& [name, bytes] : package.files)
            writeFile(base + package.source + "/" + name, bytes);
    }
    const std::string path = base + "release.txt";
    writeFile(path, releaseText(packages) + extraText);
    return path;
}

void PublishTest::buildStandardFolder(const std::string& target)
{
    const ProcessResult result = runTwPublish({"build", writeRelease(standardPackages()), target});
    ASSERT_EQ(0, result.exitCode) << result.err << result.out;
}

std::map<std::string, std::string> PublishTest::installedFiles(const std::vector<SourcePackage>& packages)
{
    std::map<std::string, std::string> files;
    for (const SourcePackage& package : packages) {
        const std::string prefix = package.directory == "." ? "" : package.directory + "/";
        for (const auto& [name, bytes] : package.files)
            files[prefix + name] = bytes;
    }
    return files;
}

} // namespace tw::test
