#pragma once

#include <string>

namespace tw::test {

/// For tests that change a published catalogue by hand: makes the folder's
/// file list, when it has one, vouch for the catalogue as it is now (its
/// MD5 and size), keeping the files it names. Throws what FileList::read
/// throws for a list that was already broken.
void vouchForCatalogue(const std::string& updateFolder);

} // namespace tw::test
