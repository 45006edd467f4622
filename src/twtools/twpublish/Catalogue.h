#pragma once

#include "UpdateInfo.h"

#include <Poco/SharedPtr.h>

#include <string>
#include <vector>

namespace tw::publish {

/// A line of the catalogue, as the tool sees it.
struct CatalogueLine
{
    /// 1 for the first line.
    int number = 0;
    std::string text;
    /// The tool's own entry for the line; null when the tool ignores it.
    Poco::SharedPtr<tw::updater::UpdateEntry> entry;
    /// Why the tool ignores the line; "" when it reads it, and for a line of
    /// white space only, which it ignores harmlessly.
    std::string ignoredBecause;
};

/// The catalogue "twupdate.info" read by the tool's own reader, with every
/// entry tied to its line.
struct Catalogue
{
    /// Every line that is not empty, in order.
    std::vector<CatalogueLine> lines;
    /// The list that the tool's reader returns for the same text.
    tw::updater::EntryList entries;
    /// The text starts with a UTF-8 byte-order mark, which the tool takes
    /// as part of the first package name.
    bool startsWithByteOrderMark = false;
};

/// Reads the text with UpdateInfo::read and explains each line it drops.
/// Throws std::logic_error when the reader's entries cannot be tied to the
/// lines one by one.
Catalogue readCatalogue(const std::string& text);

} // namespace tw::publish
