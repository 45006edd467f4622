#pragma once

#include "BufferedFileOutputStream.h"
#include "Downloader.h"
#include "FileList.h"
#include "RecordingListener.h"
#include "SoftwareUpdater.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TidewellDirectory.h"

#include <Poco/Net/NetException.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tw::test {

using namespace tw::updater;

/// An updater whose update folder is a string and a map of packages, so
/// that the engine's own rules can be tried without a network.
class InMemoryUpdater : public SoftwareUpdater
{
public:
    using SoftwareUpdater::SoftwareUpdater;
    using SoftwareUpdater::needsUpdate;
    using SoftwareUpdater::selectUpdates;

    std::string updateInfoText;
    std::optional<std::string> fileListText;
    bool updateInfoUnavailable = false;
    std::map<std::string, std::string> packages;
    std::vector<std::string> requested;
    /// A drive of this much free space at the start, which each download
    /// takes from; the real drive's when unset.
    std::optional<Poco::UInt64> freeSpace;

protected:
    std::optional<Poco::UInt64> freeBytes() const override
    {
        if (!freeSpace)
            return SoftwareUpdater::freeBytes();
        return *freeSpace - std::min(*freeSpace, downloadedBytes);
    }

    std::unique_ptr<UpdateInfo> readUpdateInfo(const std::string&) override
    {
        if (updateInfoUnavailable)
            throw Poco::Net::ConnectionRefusedException("update folder");
        return UpdateInfo::read(updateInfoText, fileListText);
    }

    std::string downloadPackage(const std::string& packageName, Poco::UInt64, const std::string& destinationPath) override
    {
        requested.push_back(packageName);
        const auto package = packages.find(packageName);
        if (package == packages.end())
            return "";
        std::istringstream body(package->second);
        tw::util::BufferedFileOutputStream file(destinationPath);
        tw::util::Downloader(&body, &file, this).run();
        file.close();
        downloadedBytes += package->second.size();
        return file.md5();
    }

private:
    Poco::UInt64 downloadedBytes = 0;
};

/// A drive and an in-memory update folder with an updater bound to both; the
/// log is written at every level.
class InMemoryUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tw::test::writeFile(drive / ".lib/tidewell.properties", "log_level=8\n");
        tw::util::TidewellDirectory::initFromProgramPath(drive / "duzivedi");
        updater.setListener(&listener);
        updater.setUpdateInfoFile("twupdate.info");
    }

    /// A catalogue line for an installed file, its wanted content, and a
    /// package published under packageName.
    std::string line(const std::string& packageName, const std::string& fileName, const std::string& wanted,
                     int size, bool flagged = false)
    {
        const std::string package = packageName + " bytes";
        updater.packages[packageName] = package;
        return packageName + ":" + tw::test::md5Hex(package) + ":" + fileName + ":" + tw::test::md5Hex(wanted) + "::" +
               std::to_string(size) + "::" + (flagged ? "true" : "false") + "\n";
    }

    /// Publishes a package that installs files (path and content) into
    /// directory, named by the first, with the file list naming them all.
    void publishWithList(const std::vector<std::pair<std::string, std::string>>& files,
                         const std::string& directory = "")
    {
        const std::string name = "p" + std::to_string(listed.size()) + ".zip";
        const std::string packageBytes = name + " bytes";
        updater.packages[name] = packageBytes;
        updater.updateInfoText += name + ":" + tw::test::md5Hex(packageBytes) + ":" + files.front().first + ":" +
                                  tw::test::md5Hex(files.front().second) + ":" + directory + ":1::false\n";
        ListedFiles listedFiles;
        for (const auto& [path, bytes] : files)
            listedFiles.push_back({path, tw::test::md5Hex(bytes), bytes.size()});
        listed.push_back({name, tw::test::md5Hex(packageBytes), std::make_shared<const ListedFiles>(listedFiles)});
        updater.fileListText =
            FileList(tw::test::md5Hex(updater.updateInfoText), updater.updateInfoText.size(), listed).write();
    }

    /// The Debug lines of the check about installed files, in order.
    std::vector<std::string> fileLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : tw::test::readLines(drive / "tidewell_log.log")) {
            const auto at = line.find("[D] Installed file ");
            if (at != std::string::npos)
                lines.push_back(line.substr(at + 4));
        }
        return lines;
    }

    tw::test::TempDir drive;
    tw::test::RecordingListener listener;
    InMemoryUpdater updater{drive.path()};
    std::vector<FileList::Package> listed;
};

} // namespace tw::test
