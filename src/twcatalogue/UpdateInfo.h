#pragma once

#include "UpdateEntry.h"

#include <Poco/SharedPtr.h>

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::updater {

/// Entries in the order of the update info file; copies share the entries.
using EntryList = std::vector<Poco::SharedPtr<UpdateEntry>>;

/// The parsed update info file: the valid entries, in line order.
class UpdateInfo
{
public:
    /// An empty list: nothing to do.
    UpdateInfo() = default;
    virtual ~UpdateInfo() = default;

    /// Reads the whole stream, line by line, keeping the valid entries.
    /// Never fails: a stream error ends the reading with what was read.
    static std::unique_ptr<UpdateInfo> read(std::istream& in);

    /// Reads the catalogue's text as above and, when the update folder
    /// publishes a file list, gives each entry the files that the list
    /// names for its package. Throws Poco::DataFormatException when the
    /// list is not a whole list, or was written for another catalogue than
    /// this text (a catalogue cut off, or changed since).
    static std::unique_ptr<UpdateInfo> read(const std::string& catalogue, const std::optional<std::string>& fileList);

    /// A copy of the list; the entries themselves are shared.
    EntryList entries() const { return list; }

private:
    EntryList list;
};

} // namespace tw::updater
