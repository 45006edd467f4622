/*
 * Puts unpacked files in their places by renaming them, and by a copy where the rename would cross
 * file systems. moveFiles makes the folders and then passes each file through moveFile to
 * replaceFile, which falls back on copyOver. Failures travel up as exceptions until moveFiles logs
 * them and returns false.
 */
#include "MoveIntoPlace.h"

#include "BufferedFileOutputStream.h"
#include "DurableFiles.h"
#include "Logging.h"
#include "SafePaths.h"
#include "UnpackedPackage.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace tw::updater::MoveIntoPlace {

namespace {

namespace DurableFiles = tw::util::DurableFiles;

/// Where the copy waits when no rename reaches the place; a name no
/// launcher file has.
const std::string COPY_SUFFIX = ".duzivedi-copy";

/// The copy for a place on another file system, on the device before it
/// takes the place.
void copyOver(const std::string& from, const std::string& to)
{
    // Beside the target, so that the final rename stays within one file system.
    const std::string copy = to + COPY_SUFFIX;
    {
        std::ifstream in(std::filesystem::u8path(from), std::ios::binary);
        if (!in)
            throw Poco::OpenFileException(from);
        tw::util::BufferedFileOutputStream out(copy);
        std::vector<char> piece(tw::util::BufferedFileOutputStream::BLOCK_SIZE);
        // The last read usually comes up short and sets the fail bit, yet gcount still holds the
        // bytes to write.
        while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
            out.write(piece.data(), in.gcount());
        if (in.bad())
            throw Poco::ReadFileException(from);
        out.flushToDevice();
        out.close();
        // Checked after close, which may still write and fail.
        if (out.bad())
            throw Poco::WriteFileException("cannot write", copy);
    }
    if (DurableFiles::renameOver(copy, to) != DurableFiles::Renamed::Done)
        throw Poco::FileException("cannot rename", copy);
    // The source goes last: a failure in any step before leaves it whole.
    Poco::File(from).remove();
}



} // namespace

void replaceFile(const std::string& from, const std::string& to)
{
    Poco::File(Poco::Path(to).parent()).createDirectories();
    if (DurableFiles::renameOver(from, to) == DurableFiles::Renamed::OtherFileSystem)
        copyOver(from, to);
}

void moveFile(const std::string& from, const std::string& to)
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Moving file %s to %s", from, to.substr(0, to.find_last_of('/')));
    replaceFile(from, to);
}

bool moveFiles(const UnpackedPackage& unpacked, const std::string& unpackDir, const std::string& targetDir)
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Moving files from  %s to %s", unpackDir, targetDir);
    // Names the path for the warning: the target folder until the first entry is reached.
    std::string current = targetDir;
    try {
        Poco::File(targetDir).createDirectories();
        for (const std::string& folder : unpacked.directories()) {
            current = SafePaths::join(unpackDir, folder);
            Poco::File(SafePaths::join(targetDir, folder)).createDirectories();
        }
        // The first failure ends the loop; files already moved stay in their new places, and
        // undoing that is left to the caller.
        for (const std::string& name : unpacked.files()) {
            current = SafePaths::join(unpackDir, name);
            moveFile(current, SafePaths::join(targetDir, name));
        }
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error moving file %s: %s", current, e.displayText());
        return false;
    }
    return true;
}

} // namespace tw::updater::MoveIntoPlace
