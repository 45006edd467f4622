#pragma once

#include <string>

namespace tw::updater::SafePaths {

/// Whether a relative path taken from the update folder (a catalogue field
/// or an entry name of a package) stays below the folder it is joined to on
/// every platform of the drive: not absolute, no drive or stream colon, no
/// NUL byte, and no component that Windows or POSIX reads as the parent
/// folder, with "/" and "\" both taken as separators. "" and "." stay.
bool staysInside(const std::string& relativePath);

/// Whether the last component of a relative path names a file, so that the
/// path cannot stand for the folder it is joined to.
bool namesFile(const std::string& relativePath);

/// base, a separator unless base ends in one, and relative, joined as text:
/// nothing of relative is interpreted (Poco::Path would expand a leading
/// "~" to the home folder). Check relative with staysInside first.
std::string join(const std::string& base, const std::string& relative);

/// Whether text can name one folder inside another and nothing else: not
/// empty, not ".", no separator, and staying inside.
bool isPlainName(const std::string& text);

} // namespace tw::updater::SafePaths
