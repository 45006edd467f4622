#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tw::test {

/// Writes bytes to path, creating missing parent folders.
void writeFile(const std::string& path, const std::string& bytes);

/// The whole content of a file; "" when it cannot be read.
std::string readFile(const std::string& path);

/// The lines of a text file, without their line feeds (or CR LF).
std::vector<std::string> readLines(const std::string& path);

bool exists(const std::string& path);

/// The same bytes for the same seed, which no deflate makes smaller: test
/// files whose packages compare byte for byte, and whose records in a zip
/// are as large as they are.
std::string randomBytes(std::size_t size, unsigned seed);

} // namespace tw::test
