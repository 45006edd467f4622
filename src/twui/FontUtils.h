#pragma once

#include <string>

namespace tw::ui::FontUtils {

/// When the current locale is one of the typeface's languages, registers
/// "delicious.ttf" and "delicious-bold.ttf" from the library directory for
/// this process only and maps the toolkit's regular and bold slots
/// (FL_HELVETICA, FL_HELVETICA_BOLD) to the faces "Delicious" and
/// "Delicious Bold". Every failure is logged at Debug and leaves the
/// toolkit's faces in place; nothing is thrown for a missing font.
void loadFonts();

/// Index in the toolkit's font table of the face whose name is exactly
/// name (same bytes, same case), or -1. Fills the table on its first call.
int findFont(const std::string& name);

/// True when the whole locale name is one of "de", "en", "es", "fr", "it",
/// "pt_BR" (case-sensitive).
bool isFontLanguage(std::string locale);

} // namespace tw::ui::FontUtils
