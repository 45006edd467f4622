#include "KeptDownload.h"
#include "RangeRequests.h"
#include "TempDir.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

using namespace tw::updater;

namespace {

/// What a drive may hold in place of a host's validators: each goes into
/// the If-Range header of the next request.
struct KeptValidators
{
    const char* what;
    std::string etag;
    std::string lastModified;
    bool continued;
};

} // namespace

TEST(KeptDownloadTest, ValidatorsThatNoHeaderCanCarryContinueNothing)
{
    const std::string date = "Sun, 03 Jan 2027 10:00:00 GMT";
    for (const KeptValidators& c : {
             KeptValidators{"a strong ETag", "\"abc\"", date, true},
             KeptValidators{"a date alone", "", date, true},
             KeptValidators{"a line break that adds a header", "\"abc\"\r\nX-Forged: 1", date, false},
             KeptValidators{"a carriage return", "\"abc\"\r", date, false},
             KeptValidators{"a weak ETag and a date with a tab", "W/\"abc\"", "Sun,\t03 Jan", false},
             KeptValidators{"a delete", "\"a\x7f\"", date, false},
         }) {
        SCOPED_TRACE(c.what);
        const Validators validators{c.etag, c.lastModified};
        EXPECT_EQ(c.continued, !validators.ifRange().empty());
        EXPECT_EQ(std::string::npos, validators.ifRange().find_first_of("\r\n\t\x7f"));

        // The same, read back from a kept part on the drive.
        tw::test::TempDir dir;
        const std::string package = dir.path() + "/p.zip";
        tw::test::writeFile(package + ".part", "kept bytes");
        tw::test::writeFile(package + ".part-of", "ETag: " + c.etag + "\nLast-Modified: " + c.lastModified + "\n");
        EXPECT_EQ(c.continued ? 10u : 0u, KeptDownload(package, 100).keptBytes());
    }
}
