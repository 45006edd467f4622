#include "UI.h"

#include "FontUtils.h"
#include "WidgetHelpers.h"
#include "WindowIcons.h"

#include <FL/Fl.H>
#include <FL/Fl_Shared_Image.H>

namespace tw::ui::UI {

namespace {

void ignoreWakeUp(void*) {}

} // namespace

void init(void* module)
{
    // From here on the main thread owns the toolkit lock except inside
    // Fl::wait(); other threads take it to change a window.
    Fl::lock();
    // The toolkit creates the lock of its wake-up callback queue on first
    // use, unguarded; using the queue once here, before any other thread
    // exists, keeps the worker and the animation timer from racing on it.
    Fl::awake(ignoreWakeUp, nullptr);
    // The definer installs the toolkit's own drawing only while the type is
    // unset, so the helpers' later uses of FL_RFLAT_BOX keep this one.
    Fl::set_boxtype(fl_define_FL_RFLAT_BOX(), drawButtonBox, 4, 4, 8, 8);
    FontUtils::loadFonts();
    fl_register_images();
    installDefaultWindowIcons(module);
}

} // namespace tw::ui::UI
