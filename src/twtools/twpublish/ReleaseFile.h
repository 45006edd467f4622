#pragma once

#include "Report.h"

#include <string>
#include <vector>

namespace tw::publish {

/// One package of a release, as its section of the release file says.
struct ReleasePackage
{
    /// The line of its "[name]" header, for messages.
    int line = 0;
    /// The package's file name in the update folder.
    std::string name;
    /// The local folder whose files the package holds, as written, and
    /// resolved against the release file's folder.
    std::string source;
    std::string sourcePath;
    /// Where on the drive the package goes, relative to the Tidewell
    /// directory.
    std::string directory = ".";
    /// The installed file that stands for the package, relative to
    /// directory: a file of the package.
    std::string installed;
    bool flagged = false;
};

/// The packages of a release in the order the catalogue lists them.
struct Release
{
    std::vector<ReleasePackage> packages;
};

/// Reads a release file: "[package name]" sections with "key = value"
/// lines (source, directory, installed, flagged), "#" comment lines and
/// blank lines. Every mistake goes to report as a problem at "file:line";
/// what could be read is returned. Throws Poco::FileException when the file
/// cannot be read.
Release readReleaseFile(const std::string& path, Report& report);

} // namespace tw::publish
