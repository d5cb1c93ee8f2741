#pragma once
// One factor for every delay of the client: reconnection pauses, coalescing, debounces, fades,
// animations, retries and time limits. It is 1 in the program; tests shrink it (or stretch it) so
// that nothing waits for real seconds, and 0 makes an animation jump to its end.

namespace timescale {

double factor();
// Negative or not finite: 1.
void setFactor(double factor);
// A delay in milliseconds multiplied by the factor, rounded to whole milliseconds, never negative.
int ms(double milliseconds);

} // namespace timescale
