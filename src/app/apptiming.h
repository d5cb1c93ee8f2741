#pragma once
// The app shell's delays (banner, boot retry, transitions) in seconds, scaled by the time scale
// (platform/timescale.h) that tests shrink, so nothing waits for real seconds.

namespace apptiming {

// A delay of the given seconds, scaled, in whole milliseconds (at least 1 for a positive delay).
int ms(double seconds);

} // namespace apptiming
