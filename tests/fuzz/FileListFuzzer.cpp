// The file list as the update folder serves it, beside a catalogue.
#include "FileList.h"
#include "FuzzCheck.h"
#include "SafePaths.h"
#include "UpdateInfo.h"

#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <string>

using tw::fuzz::require;
using tw::updater::FileList;

namespace {

// Holds a single entry, which the count after the second read relies on.
const std::string CATALOGUE = "Tidewell-launcher.zip:0cc175b9c0f1b6a831c399e269772661:Tidewell.jar:"
                              "92eb5ffee6ae2fec3ad71c777531578f:.:262144::false\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const FileList list = FileList::read(text);
        // Compares two written texts, not the input, so the input may differ from the form that
        // write gives it.
        require(FileList::read(list.write()).write() == list.write(), "a list read back writes the same text");
        for (const auto& package : list.getPackages()) {
            for (const auto& file : *package.files)
                require(tw::updater::SafePaths::staysInside(file.path), "no path leaves the entry's directory");
        }
    } catch (const Poco::DataFormatException&) {
        // Not a whole list: the tool refuses it.
    }
    // Has its own try so that the text also meets the catalogue when FileList::read refused it
    // above.
    try {
        const auto info = tw::updater::UpdateInfo::read(CATALOGUE, text);
        // Whatever the list says, the read must either throw or keep the catalogue's one entry.
        require(info->entries().size() == 1, "a list never changes which entries there are");
    } catch (const Poco::DataFormatException&) {
    }
    return 0;
}
