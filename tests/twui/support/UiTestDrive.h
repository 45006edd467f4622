#pragma once

#include "TempDir.h"

#include <string>
#include <vector>

namespace tw::test {

/// A Tidewell drive for UI tests: a library folder with the launcher's
/// properties (everything logged), an optional locale file written by Java
/// and optional stand-in font files renamed with fontTools.
class UiTestDrive
{
public:
    UiTestDrive();

    /// A locale file as the launcher writes it: a serialised java.util.Locale.
    void writeLocale(const std::string& language, const std::string& country);

    /// Makes a copy of a DejaVu font whose family is renamed to family (style
    /// kept or set to style) and stores it as .lib/fileName.
    void writeStandInFont(const std::string& fileName, const std::string& dejaVuFile, const std::string& family,
                          const std::string& style);

    /// The usual pair: "Delicious" (DejaVu Serif) and "Delicious Bold"
    /// (DejaVu Serif Bold).
    void writeDeliciousFonts();

    /// Fixes the Tidewell directory here; its first log line sets up the logger.
    void start();

    std::string libDir() const { return dir / ".lib"; }
    std::string path(const std::string& relative) const { return dir / relative; }

    /// The log's messages (text after "[X] "), in order.
    std::vector<std::string> logMessages() const;

private:
    TempDir dir;
};

} // namespace tw::test
