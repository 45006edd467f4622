#pragma once

#include "ColumnLayout.h"
#include "TwWindow.h"

#include <string>

namespace tw::ui {

/// An outcome told to the user: a heading, four text lines and OK.
class InfoDialog : public TwWindow
{
public:
    /// Builds the hidden dialog. Any "@" in the texts is shown as itself.
    InfoDialog(const std::string& heading, const std::string& line1, const std::string& line2,
               const std::string& line3, const std::string& line4);
    ~InfoDialog() override;

private:
    // The labels point into these strings.
    std::string heading;
    std::string line1;
    std::string line2;
    std::string line3;
    std::string line4;
    std::string okLabel;
    ColumnLayout layout;
};

/// Shows an InfoDialog and returns when the user has dismissed it with OK,
/// Enter, Escape or the title bar's close button (all alike). Main thread
/// only, after UI::init.
void showInfoDialog(const std::string& heading, const std::string& line1, const std::string& line2,
                    const std::string& line3 = "", const std::string& line4 = "");

} // namespace tw::ui
