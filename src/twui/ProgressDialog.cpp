#include "ProgressDialog.h"

#include "Colors.h"
#include "Fl_ProgressIndeterminate.h"
#include "ToolkitLock.h"
#include "WidgetHelpers.h"

#include "CurrentLocale.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

namespace tw::ui {

ProgressDialog::ProgressDialog(bool withCancel, const std::string& heading, const std::string& line1,
                               const std::string& line2)
    : heading(heading), line1(line1), line2(line2),
      okLabel(util::CurrentLocale::getText("OK", "OK")),
      cancelLabel(util::CurrentLocale::getText("CANCEL", "Cancel"))
{
    headingLabel = createHeadingLabel(40, 200, 720, 40, this->heading);
    line1Label = createTextLabel(40, 245, 720, 40, this->line1);
    line2Label = createTextLabel(40, 271, 720, 40, this->line2);
    layout.addLabel(headingLabel);
    layout.addLabel(line1Label);
    layout.addLabel(line2Label);

    progressBar = new Fl_ProgressIndeterminate(136, 314, 534, 24);
    progressBar->minimum(0);
    progressBar->redraw();
    progressBar->maximum(100);
    progressBar->redraw();
    progressBar->selection_color(PRIMARY_COLOR);
    layout.addControl(progressBar);

    okButton = createPrimaryButton(550, 352, 120, 32, okLabel);
    okButton->callback(hideWindowCallback, static_cast<TwWindow*>(this));
    okButton->shortcut(FL_Enter);
    okButton->hide();
    layout.addControl(okButton);

    if (withCancel) {
        cancelButton = createSecondaryButton(550, 352, 120, 32, cancelLabel);
        cancelButton->callback(cancelCallback, this);
        layout.addControl(cancelButton);
    }
    window->end();
    arrange();
}

ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::showModal()
{
    cancelledFlag = false;
    running = true;
    TwWindow::showModal();
    running = false;
}

void ProgressDialog::close()
{
    if (cancelledFlag)
        return;
    TwWindow::close();
}

void ProgressDialog::onCloseRequest(Fl_Widget* w)
{
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)
        return;
    TwWindow::onCloseRequest(w);
}

void ProgressDialog::cancelCallback(Fl_Widget*, void* data)
{
    auto* dialog = static_cast<ProgressDialog*>(data);
    dialog->cancelledFlag = true;
    dialog->window->hide();
}

void ProgressDialog::setProgress(float percent)
{
    // cancelledFlag and running are atomics: a cancelled or closed dialog
    // is skipped without waiting for the toolkit lock.
    if (cancelledFlag || !running)
        return;
    const int whole = static_cast<int>(percent);
    if (whole == shownPercent)
        return;
    ToolkitLock lock;
    if (!window->shown())
        return;
    shownPercent = whole;
    if (whole == static_cast<int>(progressBar->value()))
        return;
    progressBar->value(percent);
}

void ProgressDialog::setBusy(bool on)
{
    if (cancelledFlag)
        return;
    // Worker thread: the toolkit lock orders the switch with drawing; the
    // bar's own timer never waits for this lock (see Fl_ProgressIndeterminate).
    ToolkitLock lock;
    progressBar->setIndeterminate(on);
    shownPercent = -1;
}

void ProgressDialog::showLines(const std::string& line1, const std::string& line2)
{
    if (cancelledFlag)
        return;
    ToolkitLock lock;
    setLineTexts(line1, line2);
    arrange();
    window->redraw();
}

void ProgressDialog::showResult(const std::string& heading, const std::string& line1, const std::string& line2)
{
    // Worker thread: the labels point into these strings, so they change
    // only under the toolkit lock, and the labels are set again after.
    ToolkitLock lock;
    this->heading = heading;
    fitLabelText(this->heading, *headingLabel);
    headingLabel->label(this->heading.c_str());
    setLineTexts(line1, line2);
    progressBar->hide();
    if (cancelButton)
        cancelButton->hide();
    okButton->show();
    arrange();
    window->redraw();
}

void ProgressDialog::setLineTexts(const std::string& line1, const std::string& line2)
{
    // Under the toolkit lock: the labels point into these strings, so they
    // are set again after the strings change.
    this->line1 = line1;
    this->line2 = line2;
    fitLabelText(this->line1, *line1Label);
    fitLabelText(this->line2, *line2Label);
    line1Label->label(this->line1.c_str());
    line2Label->label(this->line2.c_str());
}

void ProgressDialog::arrange()
{
    // On the main thread while built, else under the toolkit lock: the
    // texts may have grown, and a shown window grows with them.
    fitHeight(layout.arrange());
}

} // namespace tw::ui
