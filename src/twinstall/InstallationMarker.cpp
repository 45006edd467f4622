#include "InstallationMarker.h"

#include "BufferedFileOutputStream.h"
#include "DriveSync.h"
#include "DurableFiles.h"
#include "FileUtils.h"
#include "SafePaths.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tw::updater {

namespace {

const char* const FIRST_LINE = "duzivedi installation 2";
const char* const LAST_LINE = "end";

std::string besidePath(const std::string& path)
{
    return path + ".new";
}

void checkName(const std::string& name)
{
    if (name.find_first_of("\r\n") != std::string::npos)
        throw Poco::DataFormatException("A name with a line break cannot be marked", name);
}

/// "<md5> <name>" into its two parts; false when there is no space.
bool splitDigest(const std::string& rest, std::string& md5, std::string& name)
{
    const auto space = rest.find(' ');
    if (space == std::string::npos)
        return false;
    md5 = rest.substr(0, space);
    name = rest.substr(space + 1);
    return true;
}

bool isFileName(const std::string& name)
{
    return !name.empty() && SafePaths::staysInside(name) && SafePaths::namesFile(name);
}

/// The first name or digest of the mark that a package entry or a
/// catalogue line could not hold; nothing when every one could. The mark
/// comes from the drive, where anyone may have written it, and its names
/// are joined to the drive's folders.
std::optional<std::string> refusedPart(const InstallationMarker& marker)
{
    if (!marker.package.empty() && !isFileName(marker.package))
        return "package " + marker.package;
    if (!SafePaths::staysInside(marker.folder))
        return "folder " + marker.folder;
    if (!marker.toolName.empty() && (!isFileName(marker.toolName) || !InstallationMarker::isMd5(marker.toolMd5)))
        return "tool " + marker.toolMd5 + " " + marker.toolName;
    for (const std::string& directory : marker.directories)
        if (directory.empty() || !SafePaths::staysInside(directory))
            return "dir " + directory;
    for (const auto& [name, md5] : marker.files)
        if (!isFileName(name) || !InstallationMarker::isMd5(md5))
            return "file " + md5 + " " + name;
    return std::nullopt;
}

bool readFacts(std::istream& in, InstallationMarker& marker)
{
    std::string line;
    if (!std::getline(in, line) || line != FIRST_LINE)
        return false;
    while (std::getline(in, line)) {
        if (line == LAST_LINE)
            return !marker.package.empty() || marker.state != InstallationMarker::State::UnderWay;
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        std::string md5;
        std::string name;
        if (key == "package")
            marker.package = rest;
        else if (key == "folder")
            marker.folder = rest;
        else if (key == "state" && rest == "done")
            marker.state = InstallationMarker::State::Done;
        else if (key == "state" && rest == "undone")
            marker.state = InstallationMarker::State::Undone;
        else if (key == "dir")
            marker.directories.insert(rest);
        else if (key == "tool" && splitDigest(rest, md5, name)) {
            marker.toolMd5 = md5;
            marker.toolName = name;
        } else if (key == "file" && splitDigest(rest, md5, name))
            marker.files[name] = md5;
        else
            return false;
    }
    return false;
}

} // namespace

void InstallationMarker::write(const std::string& path, const tw::util::DriveSync& drive) const
{
    std::ostringstream text;
    text << FIRST_LINE << "\n";
    checkName(package);
    checkName(folder);
    text << "package " << package << "\n";
    text << "folder " << folder << "\n";
    if (!toolName.empty()) {
        checkName(toolName);
        text << "tool " << toolMd5 << " " << toolName << "\n";
    }
    for (const std::string& directory : directories) {
        checkName(directory);
        text << "dir " << directory << "\n";
    }
    for (const auto& [name, md5] : files) {
        checkName(name);
        text << "file " << md5 << " " << name << "\n";
    }
    if (state == State::Done)
        text << "state done\n";
    else if (state == State::Undone)
        text << "state undone\n";
    text << LAST_LINE << "\n";
    if (const auto refused = refusedPart(*this))
        throw Poco::DataFormatException("A name or digest that no package holds cannot be marked", *refused);

    const std::string beside = besidePath(path);
    tw::util::BufferedFileOutputStream out(beside);
    const std::string bytes = text.str();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    drive.close(out, beside);
    // One sync for both: a cut before it can only leave a mark cut short,
    // read as one without facts, and nothing has been backed up yet.
    tw::util::DurableFiles::renameOver(beside, path);
    drive.sync();
}

std::optional<InstallationMarker> InstallationMarker::read(const std::string& path)
{
    // A rename over the mark that a cut stopped may have taken the old mark
    // away and left the new one beside it, whole: it was synced first.
    std::string found = path;
    if (!Poco::File(found).exists()) {
        found = besidePath(path);
        if (!Poco::File(found).exists())
            return std::nullopt;
    }
    InstallationMarker marker;
    // u8path: the ANSI code page of Windows would miss a drive folder named outside it.
    std::ifstream in(std::filesystem::u8path(found), std::ios::binary);
    if (!readFacts(in, marker))
        return InstallationMarker{};
    // Only a whole mark is held to its names: one cut short may end in
    // part of a name, and is read without its facts anyway.
    if (const auto refused = refusedPart(marker))
        throw Poco::DataFormatException("The mark " + found + " names what no package holds", *refused);
    return marker;
}

bool InstallationMarker::isMd5(const std::string& text)
{
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

void InstallationMarker::remove(const std::string& path)
{
    tw::util::FileUtils::removeIfExists(besidePath(path));
    tw::util::FileUtils::removeIfExists(path);
}

} // namespace tw::updater
