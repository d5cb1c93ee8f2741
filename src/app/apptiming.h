#pragma once
// The app shell's delays (banner, boot retry, transitions) in seconds, stretched or shrunk by one
// process-wide factor. Tests shrink it so nothing waits for real seconds.

namespace apptiming {

double scale();
void setScale(double factor);
// A delay of the given seconds, scaled, in whole milliseconds (at least 1 for a positive delay).
int ms(double seconds);

} // namespace apptiming
