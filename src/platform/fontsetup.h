#pragma once
// The desktop's font setup (fontconfig's configuration files and caches) is read the first time
// any font is needed, and the first window needs one. Begun on a thread of its own at the top of
// main(), the read runs while the toolkit starts up rather than after it.

namespace fontsetup {

// Before the QApplication exists. Once per process; later calls do nothing.
void startLoading();

// Returns once a read begun by startLoading() is done; at once if none was begun. The toolkit's
// own first read waits on this, so the setup is not read twice side by side.
void waitLoaded();

} // namespace fontsetup
