/*
 * Keeps one release number in a file of the library folder and refuses a smaller one. admit()
 * reads the record through highest(), compares, and calls record() only for a larger number.
 * Nothing is cached: the object holds just the path, and the file is read again on each call.
 */
#include "SeenRelease.h"

#include "BufferedFileOutputStream.h"
#include "DriveSync.h"
#include "DurableFiles.h"
#include "Logging.h"
#include "SafePaths.h"

#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>

#include <filesystem>
#include <fstream>
#include <utility>

namespace tw::updater {

POCO_IMPLEMENT_EXCEPTION(OlderReleaseException, Poco::DataException, "Older release")

SeenRelease::SeenRelease(std::string libDir) : path(SafePaths::join(libDir, "twupdate.release")) {}

Poco::UInt64 SeenRelease::highest() const
{
    // u8path: the ANSI code page of Windows would miss a drive folder named outside it.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::string line;
    // A missing file and an empty one both count as 0, so a first release of 1 or more passes as
    // higher.
    if (!in || !std::getline(in, line))
        return 0;
    Poco::UInt64 number = 0;
    if (!Poco::NumberParser::tryParseUnsigned64(line, number)) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Ignoring the unreadable release record %s", path);
        return 0;
    }
    return number;
}

void SeenRelease::admit(Poco::UInt64 release)
{
    const Poco::UInt64 seen = highest();
    if (release < seen) {
        TW_LOG(Poco::Message::PRIO_WARNING, "The update folder offers release %s, older than release %s seen before",
               std::to_string(release), std::to_string(seen));
        throw OlderReleaseException("The update folder offers release " + std::to_string(release) +
                                    ", older than release " + std::to_string(seen));
    }
    // With 7 recorded, 6 has thrown above, 7 returns here without a write, and 8 goes on to
    // record().
    if (release == seen)
        return;
    // Only Poco exceptions are held back; another type would leave admit().
    try {
        record(release);
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error recording release %s: %s", std::to_string(release), e.displayText());
    }
}

void SeenRelease::record(Poco::UInt64 release) const
{
    const std::string beside = path + ".new";
    const tw::util::DriveSync drive(Poco::Path(path).parent().toString());
    Poco::File(Poco::Path(path).parent()).createDirectories();
    {
        // The block ends the stream's life before the rename. Until then the old record stays
        // whole under its own name.
        tw::util::BufferedFileOutputStream out(beside);
        const std::string text = std::to_string(release) + "\n";
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        drive.close(out, beside);
    }
    tw::util::DurableFiles::renameOver(beside, path);
    drive.sync();
}

} // namespace tw::updater
