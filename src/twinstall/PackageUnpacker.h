#pragma once

#include "UnpackedPackage.h"

#include <Poco/Types.h>

#include <map>
#include <optional>
#include <string>

namespace tw::util {
class DriveSync;
}

namespace tw::updater::PackageUnpacker {

/// The most bytes each named entry may inflate to, as a list the package
/// does not come from gives them.
using EntrySizes = std::map<std::string, Poco::UInt64>;

/// Extracts every entry of the package at packagePath below unpackDir (an
/// existing folder), reading the package once: each file's MD5 is computed
/// as it is written, and side entries are read into memory, never written.
/// Each name is checked before anything is written for it, so nothing is
/// written outside unpackDir. With a sync, each file is closed through it,
/// ready for the caller's DriveSync::sync. An entry stops inflating at the
/// size its local record gives, and at the size sizes gives for its name.
/// Throws Poco::Zip::ZipException for a name that leaves the folder or a
/// damaged entry (CRC, size, more bytes than allowed),
/// tw::util::DriveFullException when the drive has no room for a file, a
/// Poco::Exception for a package that is no zip or a folder that cannot be
/// written, std::bad_alloc for an archive record the zip library cannot
/// allocate. What was written before stays. withSha256: each file's
/// SHA-256 is computed as it is written too (UnpackedPackage::sha256Of).
UnpackedPackage unpack(const std::string& packagePath, const std::string& unpackDir,
                       const tw::util::DriveSync* sync = nullptr, const EntrySizes& sizes = {},
                       bool withSha256 = false);

/// Reads every entry of the package as unpack does, with the same checks
/// and limits, and writes nothing: what it returns holds each file's MD5
/// (and with withSha256 its SHA-256) and each side entry. Throws as unpack
/// does, but for what writing would throw.
UnpackedPackage digestsOf(const std::string& packagePath, const EntrySizes& sizes = {}, bool withSha256 = false);

/// The installation's unpacking: empties unpackDir, extracts the package
/// into it and checks every file against its side entry. Returns what was
/// unpacked, or nothing after a Warning: "MD5 error when unpacking the
/// update" for a file whose side entry holds another digest, "Error when
/// unpacking the update: %s" for a file without one and for every error of
/// unpack. Whatever fails, unpackDir is removed. Throws only
/// tw::util::DriveFullException, when the drive had no room for the files.
std::optional<UnpackedPackage> unpackChecked(const std::string& packagePath, const std::string& unpackDir,
                                             const tw::util::DriveSync* sync = nullptr,
                                             const EntrySizes& sizes = {}, bool withSha256 = false);

} // namespace tw::updater::PackageUnpacker
