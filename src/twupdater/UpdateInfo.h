#pragma once

#include "UpdateEntry.h"

#include <Poco/SharedPtr.h>

#include <istream>
#include <memory>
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

    /// A copy of the list; the entries themselves are shared.
    EntryList entries() const { return list; }

private:
    EntryList list;
};

} // namespace tw::updater
