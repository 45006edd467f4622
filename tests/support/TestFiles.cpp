#include "TestFiles.h"

#include <Poco/File.h>
#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>

#include <random>
#include <sstream>

namespace tw::test {

void writeFile(const std::string& path, const std::string& bytes)
{
    Poco::File(Poco::Path(path).parent()).createDirectories();
    // POCO's streams take UTF-8 paths on Windows too.
    try {
        Poco::FileOutputStream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    } catch (const Poco::Exception&) {
        // As a standard stream: the test finds the file missing.
    }
}

std::string readFile(const std::string& path)
{
    std::ostringstream content;
    try {
        Poco::FileInputStream in(path, std::ios::binary);
        content << in.rdbuf();
    } catch (const Poco::Exception&) {
        return "";
    }
    return content.str();
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    try {
        Poco::FileInputStream in(path);
        // A file written on Windows ends its lines with CR LF.
        for (std::string line; std::getline(in, line);)
            lines.push_back(!line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
    } catch (const Poco::Exception&) {
    }
    return lines;
}

bool exists(const std::string& path)
{
    return Poco::File(path).exists();
}

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

} // namespace tw::test
