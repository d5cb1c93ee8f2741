#pragma once
// The application's style: the desktop's own, except that the overflow button icon every menu bar
// asks for when it is made is read only once something draws or measures it. Reading it loads
// every image-format plugin (the PNG reader asks each plugin first), which a window's first frame
// has no other use for.

namespace ui {

// Once, after the QApplication exists and before the first window is made.
void installAppStyle();

} // namespace ui
