#pragma once

#include "E2eFixture.h"

#include <string>
#include <vector>

namespace tw::test {

/// The tool's file name on the drives of these releases.
extern const std::string RELEASED_TOOL;

/// A part of an older mac launcher that installing the bundle removes.
extern const std::string MAC_LEFTOVER;

/// The tool of a release: the end-to-end build, with a note appended after
/// the first release, so that each release's copy differs.
std::string toolOfRelease(int number);

/// A whole launcher release for the drive tests: files at the drive's top,
/// in folders, in a folder that a repair has to create (help), a mac
/// bundle, and the tool itself. Each release has the same files with other
/// bytes.
std::vector<LauncherPackage> driveRelease(int number);

/// A release of one package listed for two folders, each folder one
/// LauncherPackage of the same name, and the tool, the same in every
/// release: the installation's second folder unpacks while the first
/// folder's mark still stands.
std::vector<LauncherPackage> twoFolderRelease(int number);

/// A release as it is published: each package once, and every later
/// package of the same name listed again for its own folder
/// (E2eTest::listAgain).
struct ReleaseListing
{
    std::vector<LauncherPackage> published;
    std::vector<LauncherPackage> listedAgain;
};
ReleaseListing listingOf(const std::vector<LauncherPackage>& release);

} // namespace tw::test
