#include "FileUtils.h"

#include "DurableFiles.h"
#include "HiddenAttribute.h"
#include "Logging.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tw::util::FileUtils {

namespace {

std::string withoutTrailingSeparator(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

std::string absoluteWithoutTrailingSeparator(const std::string& path)
{
    return withoutTrailingSeparator(Poco::Path(path).makeAbsolute().toString());
}

} // namespace

std::string readFile(const std::string& path)
{
    if (!Poco::File(path).exists())
        return "";
    std::ifstream in(std::filesystem::u8path(path));
    if (!in)
        return "";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void removeIfExists(const std::string& path)
{
    Poco::File file(path);
    if (!file.exists())
        return;
    // A link to a folder goes as a name, never with what it points to.
    if (file.isDirectory() && !file.isLink()) {
        std::vector<std::string> names;
        file.list(names);
        for (const std::string& name : names)
            removeIfExists(Poco::Path(Poco::Path::forDirectory(path), name).toString());
    }
    DurableFiles::remove(path);
}

void removeLeftover(const std::string& path)
{
    try {
        removeIfExists(path);
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Cannot remove %s: %s", path, e.displayText());
    }
}

void makeHidden(const std::string& path)
{
    makeHidden(path, systemHiddenAttribute());
}

void makeHidden(const std::string& path, HiddenAttribute& hiddenAttribute)
{
    try {
        hiddenAttribute.setHidden(absoluteWithoutTrailingSeparator(path));
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error making file %s hidden: %s", path, e.displayText());
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error making file %s hidden: %s", path, std::string(e.what()));
    }
}

} // namespace tw::util::FileUtils
