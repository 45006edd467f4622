#include "CurrentLocale.h"

#include "Logging.h"
#include "TidewellDirectory.h"

#include <Poco/AutoPtr.h>
#include <Poco/Path.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace tw::util::CurrentLocale {

namespace {

// A Java serialised Locale is well under this size; anything longer is not one.
const std::size_t MAX_LOCALE_FILE_SIZE = 256;
const unsigned char TC_STRING = 0x74;

struct LocaleState
{
    std::mutex mutex;
    std::string localeName = "en";
    bool loaded = false;
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> translations{new Poco::Util::PropertyFileConfiguration};
};

LocaleState& state()
{
    static LocaleState instance;
    return instance;
}

std::string fileInLibDir(const std::string& name)
{
    return Poco::Path(TidewellDirectory::getLibDir(), Poco::Path::PATH_NATIVE).makeDirectory().setFileName(name).toString();
}

/// A short string record (0x74, 0x00, length, bytes) at k; its text, or ""
/// when there is none or its length reaches past the bytes read.
std::string stringRecordAt(const unsigned char* data, std::size_t n, std::size_t k)
{
    if (k + 2 >= n || data[k] != TC_STRING || data[k + 1] != 0x00)
        return "";
    const auto length = static_cast<signed char>(data[k + 2]);
    if (length <= 0 || k + 3 + static_cast<std::size_t>(length) > n)
        return "";
    return std::string(reinterpret_cast<const char*>(data + k + 3), static_cast<std::size_t>(length));
}

} // namespace

std::string parseLocaleFile(const std::string& path)
{
    // u8path: the ANSI code page would miss a drive folder named outside it.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        return "";
    unsigned char data[MAX_LOCALE_FILE_SIZE];
    in.read(reinterpret_cast<char*>(data), MAX_LOCALE_FILE_SIZE);
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n >= MAX_LOCALE_FILE_SIZE || n < 5 || data[0] != 0xAC || data[1] != 0xED)
        return "";

    // The language is the last string record that starts at or before the
    // fifth byte from the end.
    std::size_t i = n - 5 + 1;
    do {
        --i;
    } while (i > 0 && !(data[i] == TC_STRING && data[i + 1] == 0x00));
    if (i == 0)
        return "";
    const std::string language = stringRecordAt(data, n, i);

    // The country record follows the hash-code field, which is stored as -1.
    std::size_t j = i;
    do {
        --j;
    } while (j > 0 && !(data[j] == 0xFF && data[j + 1] == 0xFF));
    if (j == 0)
        return language;
    const std::string country = stringRecordAt(data, n, j + 2);
    return country.empty() ? language : language + "_" + country;
}

std::string getLocaleFile()
{
    static const std::string path = fileInLibDir("locale");
    return path;
}

std::string getTextFile()
{
    std::string name = parseLocaleFile(getLocaleFile());
    if (name.empty())
        name = "en";
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().localeName = name;
    }
    static const std::string path = fileInLibDir("translations_" + name + ".properties");
    return path;
}

void load()
{
    // The first lookup may come from the main thread and the update worker
    // at once; the mutex makes the one load attempt run exactly once.
    static std::mutex loadMutex;
    std::lock_guard<std::mutex> lock(loadMutex);
    if (state().loaded)
        return;
    try {
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Loading text file %s ", getTextFile());
        state().translations->load(getTextFile());
    } catch (...) {
        TW_LOG(Poco::Message::PRIO_ERROR, "Error: Loading text file %s", getTextFile());
    }
    state().loaded = true;
}

std::string getText(const std::string& key, const std::string& defaultText)
{
    load();
    return state().translations->getRawString(key, defaultText);
}

std::string getLocale()
{
    load();
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().localeName;
}

} // namespace tw::util::CurrentLocale
