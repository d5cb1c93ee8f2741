#include "app/apptiming.h"

#include <algorithm>
#include <cmath>

namespace apptiming {

namespace {
double factor = 1.0;
}

double scale()
{
    return factor;
}

void setScale(double value)
{
    factor = std::isfinite(value) && value >= 0 ? value : 1.0;
}

int ms(double seconds)
{
    if (seconds <= 0)
        return 0;
    const double scaled = seconds * factor * 1000.0;
    return int(std::clamp(std::ceil(scaled), 1.0, 24.0 * 3600 * 1000));
}

} // namespace apptiming
