#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace tw::util {
class DriveSync;
}

namespace tw::updater {

/// What the mark ".tmp/<packageMd5>.installing" says about an installation
/// under way: enough to finish it, or to undo it, from the drive alone.
/// It is text, a line per fact, and ends with a line "end", so a mark cut
/// short is never taken for a whole one:
///
///     duzivedi installation 2
///     package <package name>
///     folder <folder below the Tidewell directory, "" for the directory itself>
///     tool <md5> <name in the package>     (when the package brings the tool)
///     dir <name>                           (each folder the package makes)
///     file <md5> <name>                    (each file unpacked, the tool not among them)
///     state done|undone                    (once the drive is settled)
///     end
///
/// Tools before this one wrote an empty mark; it reads as a mark without
/// its facts.
struct InstallationMarker
{
    /// Where the installation stands; once settled, its backups are never
    /// put back, and only its work folder is left to remove.
    enum class State
    {
        UnderWay,
        /// Every file is in its place: the work folder goes whole.
        Done,
        /// The backups went back: the work folder goes, but for the package.
        Undone,
    };

    std::string package;
    std::string folder;
    /// Empty when the package does not bring the running tool.
    std::string toolName;
    std::string toolMd5;
    std::set<std::string> directories;
    /// Each unpacked file's MD5 by its name in the package.
    std::map<std::string, std::string> files;
    State state = State::UnderWay;

    /// Writes the mark at path and brings it to the device: first beside
    /// it, then renamed over it, so that the path holds the old mark or
    /// the new one whole, or one cut short that reads without facts. Throws Poco::Exception, also for a name with a
    /// line break, which the text cannot hold, and for one that read()
    /// would refuse.
    void write(const std::string& path, const tw::util::DriveSync& drive) const;

    /// The mark at path, or where a rename over it was cut off, the one
    /// beside it; nothing when neither is there. A mark without its facts
    /// (an older tool's, or one cut short) has an empty package. Throws
    /// Poco::DataFormatException for a whole mark with a name that a
    /// package entry or a catalogue line could not hold (SafePaths: one
    /// that leaves its folder, an empty file name) or a digest that is no
    /// MD5; Poco::Exception when it cannot be read.
    static std::optional<InstallationMarker> read(const std::string& path);

    /// Whether text is an MD5 as this tool writes it: 32 lower-case hex
    /// digits.
    static bool isMd5(const std::string& text);

    /// Removes the mark and the one beside it.
    static void remove(const std::string& path);

    bool hasFacts() const { return !package.empty(); }
};

} // namespace tw::updater
