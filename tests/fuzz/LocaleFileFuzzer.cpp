// The launcher's locale file: whatever lies on the drive under that name.
#include "CurrentLocale.h"
#include "FuzzCheck.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

using tw::fuzz::require;

namespace {

const std::size_t LONGEST_LOCALE_FILE = 255;
// Two records of at most 127 bytes joined by "_".
const std::size_t LONGEST_NAME = 127 + 1 + 127;

// Built once and reused for each input. The process id keeps fuzzers running side by side from
// overwriting each other's file.
const std::string& inputPath()
{
    static const std::string path =
        Poco::Path(Poco::Path::temp()).setFileName("tw-fuzz-locale-" + std::to_string(Poco::Process::id())).toString();
    return path;
}

void removeInput()
{
    Poco::File(inputPath()).remove();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        // Truncation removes what a longer earlier input left, and the enclosing block closes the
        // stream so that its buffer is written out before the parser opens the file.
        std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(out.good(), "the input file can be written");
    }
    const std::string name = tw::util::CurrentLocale::parseLocaleFile(inputPath());
    require(name.size() <= LONGEST_NAME, "a name is at most two records long");
    if (size > LONGEST_LOCALE_FILE)
        require(name.empty(), "a file of 256 bytes or more gives no locale");
    // Registers the clean-up once, on the first input. By then inputPath has built its static
    // string, so at exit removeInput runs before that string is destroyed.
    static const bool cleanUpRegistered = (std::atexit(removeInput), true);
    (void)cleanUpRegistered;
    return 0;
}
