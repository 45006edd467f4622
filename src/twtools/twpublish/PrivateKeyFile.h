#pragma once

#include <string>

namespace tw::publish::PrivateKeyFile {

/// Creates path (UTF-8) holding text, readable and writable by its owner
/// only from the moment it exists, and brings it to the device. Never
/// replaces or follows anything already at path. Throws
/// Poco::FileExistsException when something is there, and
/// Poco::CreateFileException or Poco::WriteFileException otherwise, the
/// file then removed again.
void create(const std::string& path, const std::string& text);

} // namespace tw::publish::PrivateKeyFile
