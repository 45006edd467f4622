#pragma once

#include "UpdateInfo.h"

#include <functional>
#include <string>
#include <vector>

namespace tw::updater {

/// An installed file that is not as an entry wants it.
struct FileDifference
{
    enum class Kind
    {
        MISSING,
        OTHER_SIZE,
        OTHER_MD5,
    };

    /// Below the Tidewell directory: the entry's directory, then the file's
    /// path, joined with "/" ("Tidewell.exe" in the Tidewell directory itself).
    std::string path;
    /// The file's path inside the package (the catalogue's installed file
    /// or a path of the file list).
    std::string inPackage;
    Kind kind = Kind::MISSING;
    /// The size or MD5 on the drive ("" for a file that cannot be read) and
    /// the one wanted; empty for a missing file.
    std::string found;
    std::string wanted;
};

/// What the check found for one entry.
struct EntryFindings
{
    enum class Verdict
    {
        CURRENT,
        NEEDED,
        /// A path of the entry could leave its folder: never installed.
        REFUSED,
    };

    Verdict verdict = Verdict::CURRENT;
    /// An earlier installation of the entry was cut off.
    bool cutOff = false;
    /// In the order of the entry's files: the installed file first, then
    /// those of the file list.
    std::vector<FileDifference> differences;
};

/// Compares the installed files with the entries: for each entry, its
/// installed file and every file the file list names for its package,
/// below the entry's directory. Sizes are compared first, so a missing
/// file costs no reading; the files left are hashed on several threads,
/// each file once however many entries name it. Findings and log lines
/// keep the entries' order.
class InstalledFilesCheck
{
public:
    enum class Depth
    {
        /// An entry found needed by a size is not read any further.
        UNTIL_NEEDED,
        /// Every file of every entry is compared, to tell each difference.
        EVERY_FILE,
    };

    /// Files are joined below tidewellDir. cutOff tells whether an earlier
    /// installation of an entry was cut off (then it is needed, and
    /// nothing of it is read); cancelled is asked between read blocks.
    InstalledFilesCheck(std::string tidewellDir, std::function<bool(const UpdateEntry&)> cutOff,
                        std::function<bool()> cancelled);

    /// The findings of the entries in order; with stopAtFlagged they end
    /// with the first flagged entry that is needed. Once cancelled, they
    /// end early and mean nothing. Never throws for a file that cannot be
    /// read: it differs.
    std::vector<EntryFindings> check(const EntryList& entries, Depth depth, bool stopAtFlagged);

    /// Whether every path of the entry stays in its folder: below the
    /// Tidewell directory, in its own work folder, in the update folder.
    static bool hasSafePaths(const UpdateEntry& entry);

private:
    static void logFindings(const UpdateEntry& entry, const EntryFindings& findings);

    std::string tidewellDir;
    std::function<bool(const UpdateEntry&)> cutOff;
    std::function<bool()> cancelled;
};

} // namespace tw::updater
