#include "ui/spring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

Spring::Spring(double response, double dampingFraction)
    : m_response(std::isfinite(response) && response > 1e-4 ? response : 1e-4),
      m_damping(std::isfinite(dampingFraction) ? std::max(0.0, dampingFraction) : 1.0)
{
}

Spring Spring::withDuration(double duration, double bounce)
{
    if (!std::isfinite(bounce))
        bounce = 0;
    bounce = std::clamp(bounce, -0.99, 1.0);
    const double damping = bounce >= 0 ? 1 - bounce : 1 / (1 + bounce);
    return Spring(duration, damping);
}

double Spring::value(double t, double v0) const
{
    if (!(t > 0))
        return 0;
    const double w = 2 * std::numbers::pi / m_response;
    const double z = m_damping;
    // Displacement from the target: x(0) = -1, x'(0) = v0.
    double x;
    if (z < 1) {
        const double wd = w * std::sqrt(1 - z * z);
        const double a = -1.0;
        const double b = (v0 + z * w * a) / wd;
        x = std::exp(-z * w * t) * (a * std::cos(wd * t) + b * std::sin(wd * t));
    } else if (z == 1) {
        const double a = -1.0;
        const double b = v0 + w * a;
        x = std::exp(-w * t) * (a + b * t);
    } else {
        const double s = w * std::sqrt(z * z - 1);
        const double r1 = -z * w + s, r2 = -z * w - s;
        // x = c1 e^(r1 t) + c2 e^(r2 t), c1 + c2 = -1, r1 c1 + r2 c2 = v0
        const double c1 = (v0 + r2) / (r1 - r2);
        const double c2 = -1 - c1;
        x = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    }
    return 1 + x;
}

double Spring::velocity(double t, double v0) const
{
    if (!(t > 0))
        return v0;
    const double h = 1e-6;
    return (value(t + h, v0) - value(std::max(0.0, t - h), v0)) / (t + h - std::max(0.0, t - h));
}

double Spring::settlingDuration(double epsilon) const
{
    if (!(epsilon > 0))
        epsilon = 0.001;
    // Walk forward in 1 ms steps, remembering the last moment the spring was outside the band.
    const double step = 0.001;
    double lastOutside = 0;
    const double horizon = 60.0 * m_response / std::max(0.05, std::min(1.0, m_damping)) + 1.0;
    for (double t = step; t < horizon; t += step) {
        if (std::abs(value(t) - 1) > epsilon)
            lastOutside = t;
        else if (t - lastOutside > 4 * m_response)
            break;
    }
    return lastOutside + step;
}
