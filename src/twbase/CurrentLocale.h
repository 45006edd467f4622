#pragma once

#include <string>

namespace tw::util::CurrentLocale {

/// The text stored under key in the translations of the launcher's locale,
/// or defaultText when there is none. Never fails; safe from any thread.
std::string getText(const std::string& key, const std::string& defaultText);

/// The current locale name ("en", "pt_BR", ...), after the one-time load.
std::string getLocale();

/// Reads the locale file and the translations file, once per process;
/// later calls return at once. Failures leave the English defaults in use.
void load();

/// Determines the locale anew from the locale file and returns the path of
/// its translations file; the path itself is fixed by the first call.
std::string getTextFile();

/// The launcher's locale file, ".lib/locale".
std::string getLocaleFile();

/// The locale name serialised in a java.util.Locale stream ("pt_BR", "en"),
/// or "" when the file cannot be read as one.
std::string parseLocaleFile(const std::string& path);

} // namespace tw::util::CurrentLocale
