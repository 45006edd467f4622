#include "InfoDialog.h"

#include "WidgetHelpers.h"

#include "CurrentLocale.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

namespace tw::ui {

InfoDialog::InfoDialog(const std::string& heading, const std::string& line1, const std::string& line2,
                       const std::string& line3, const std::string& line4)
    : heading(heading), line1(line1), line2(line2), line3(line3), line4(line4),
      okLabel(util::CurrentLocale::getText("OK", "OK"))
{
    layout.addLabel(createHeadingLabel(40, 120, 720, 40, this->heading));
    layout.addLabel(createTextLabel(40, 180, 720, 40, this->line1));
    layout.addLabel(createTextLabel(40, 230, 720, 40, this->line2));
    layout.addLabel(createTextLabel(40, 280, 720, 40, this->line3));
    layout.addLabel(createTextLabel(40, 330, 720, 40, this->line4));
    Fl_Button* ok = createPrimaryButton(370, 380, 60, 30, okLabel);
    ok->callback(hideWindowCallback, static_cast<TwWindow*>(this));
    ok->shortcut(FL_Enter);
    layout.addControl(ok);
    window->end();
    fitHeight(layout.arrange());
}

InfoDialog::~InfoDialog() = default;

void showInfoDialog(const std::string& heading, const std::string& line1, const std::string& line2,
                    const std::string& line3, const std::string& line4)
{
    InfoDialog dialog(heading, line1, line2, line3, line4);
    dialog.showModal();
}

} // namespace tw::ui
