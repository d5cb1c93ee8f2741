#include "app/apptiming.h"

#include "platform/timescale.h"

#include <algorithm>
#include <cmath>

namespace apptiming {

int ms(double seconds)
{
    if (seconds <= 0)
        return 0;
    const double scaled = seconds * timescale::factor() * 1000.0;
    return int(std::clamp(std::ceil(scaled), 1.0, 24.0 * 3600 * 1000));
}

} // namespace apptiming
