#pragma once
// What a window asks of the desktop's window manager beyond Qt's flags.

class QWindow;

namespace WindowHints {

// Shown on every workspace (the window manager's sticky state). Call before the window is shown
// and again after; does nothing off X11.
void setOnAllWorkspaces(QWindow *window);

// Whether translucent windows are blended with what is behind them: on X11 only while a
// compositing manager runs; elsewhere assumed.
bool translucencyComposited();

} // namespace WindowHints
