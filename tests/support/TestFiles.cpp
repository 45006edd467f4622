#include "TestFiles.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <fstream>
#include <sstream>

namespace tw::test {

void writeFile(const std::string& path, const std::string& bytes)
{
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool exists(const std::string& path)
{
    return Poco::File(path).exists();
}

} // namespace tw::test
