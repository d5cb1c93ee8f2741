#pragma once
// The app's look on the toolkit's stock dialogs (message boxes, input dialogs). A stock dialog is
// a window of its own: it takes none of its parent window's palette, and on some desktops the
// platform gives its parts palettes of their own. It also sizes itself to its contents alone, so a
// short message cuts a long title ("Renam…antrel").

class QDialog;

namespace ui {

// Gives `dialog` the theme's palette, now and whenever the theme changes side, and a width that
// holds its whole title (with the application's name the desktop adds) beside the title bar's
// buttons. Call once its title is set.
void themeDialog(QDialog *dialog);
// The width that holds `dialog`'s title as the title bar shows it.
int titleWidth(const QDialog *dialog);

} // namespace ui
