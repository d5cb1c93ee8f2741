#include "platform/timescale.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

namespace timescale {

namespace {
// Read by timers on any thread that starts one.
std::atomic<double> g_factor{1.0};
} // namespace

double factor()
{
    return g_factor.load(std::memory_order_relaxed);
}

void setFactor(double value)
{
    g_factor.store(std::isfinite(value) && value >= 0 ? value : 1.0, std::memory_order_relaxed);
}

int ms(double milliseconds)
{
    const double scaled = std::round(milliseconds * factor());
    return int(std::clamp(scaled, 0.0, double(INT_MAX)));
}

} // namespace timescale
