#pragma once
// SIGTERM, SIGINT and SIGHUP (a desktop log-out, an upgrade, Ctrl-C, a closed terminal) end the
// application as a quit does: the event loop returns and everything is torn down in order, so
// the stores end the children they own on the way out. A second such signal while the first is
// still being handled ends the process at once, as the signal would have.

namespace quitsignals {

// After the Q(Core|Gui)Application exists, on its thread. Once per process.
void install();

} // namespace quitsignals
