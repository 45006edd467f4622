#pragma once

#include <Poco/Exception.h>
#include <Poco/Types.h>

#include <optional>
#include <string>

namespace tw::util {

/// A write that the drive refused because it has no room left for it;
/// what it had written of the file is still there.
POCO_DECLARE_EXCEPTION(, DriveFullException, Poco::WriteFileException)

namespace DriveSpace {

/// The bytes that this program, with its rights, can still write to the
/// drive that holds path (an existing file or folder, UTF-8). Nothing when
/// the system cannot tell, and for a drive mounted read-only: its own
/// refusal of the first write tells the user more than a full drive would.
std::optional<Poco::UInt64> freeBytes(const std::string& path);

} // namespace DriveSpace

} // namespace tw::util
