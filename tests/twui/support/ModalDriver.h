#pragma once

#include "TwWindow.h"
#include "XServer.h"

#include <functional>

namespace tw::test {

/// Runs script on a thread of its own, the way a user and the update worker
/// act on a dialog, while the calling (main) thread sits in the dialog's
/// showModal. Whatever the script does or throws, the dialog is closed in the
/// end, so a failing test never leaves the main thread in the loop.
void runModal(tw::ui::TwWindow& dialog, const std::function<void()>& script);

/// The same around any call that runs a toolkit loop until its window is
/// hidden (showInfoDialog, say); the fallback hides every shown window.
void runWhileShown(const std::function<void()>& modal, const std::function<void()>& script);

/// From a non-main thread: waits until the main thread is back inside
/// Fl::wait() with everything drawn and the X server has done the drawing,
/// then runs what with the toolkit lock held.
void withToolkitSettled(const std::function<void()>& what);

/// Waits until the window's pixels satisfy ready (up to 20 s), the way a
/// user waits for a window to be drawn; returns the last picture either way.
Picture waitForPicture(XProbe& probe, Window w, const std::function<bool(const Picture&)>& ready);

} // namespace tw::test
