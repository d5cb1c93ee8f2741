#pragma once
// What a window asks of the desktop's window manager beyond Qt's flags.

class QWindow;

namespace WindowHints {

// Shown on every workspace (the window manager's sticky state). Call before the window is shown
// and again after; does nothing off X11.
void setOnAllWorkspaces(QWindow *window);

} // namespace WindowHints
