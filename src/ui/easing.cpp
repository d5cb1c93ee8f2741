#include "ui/easing.h"

#include <algorithm>
#include <cmath>

double CubicBezierCurve::value(double x) const
{
    if (!(x > 0))
        return 0;
    if (x >= 1)
        return 1;
    auto bez = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    auto slope = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
    };
    // Newton first, bisection when the slope is too flat to trust.
    double s = x;
    for (int i = 0; i < 8; ++i) {
        const double err = bez(m_x1, m_x2, s) - x;
        if (std::abs(err) < 1e-7)
            return bez(m_y1, m_y2, s);
        const double d = slope(m_x1, m_x2, s);
        if (std::abs(d) < 1e-6)
            break;
        s -= err / d;
        if (s < 0 || s > 1)
            break;
    }
    double lo = 0, hi = 1;
    s = x;
    for (int i = 0; i < 60; ++i) {
        const double v = bez(m_x1, m_x2, s);
        if (std::abs(v - x) < 1e-9)
            break;
        (v < x ? lo : hi) = s;
        s = (lo + hi) / 2;
    }
    return bez(m_y1, m_y2, s);
}

namespace Easing {

double value(Curve curve, double x)
{
    static constexpr CubicBezierCurve easeInCurve(0.42, 0, 1, 1);
    static constexpr CubicBezierCurve easeOutCurve(0, 0, 0.58, 1);
    static constexpr CubicBezierCurve easeInOutCurve(0.42, 0, 0.58, 1);
    switch (curve) {
    case Curve::Linear:
        return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
    case Curve::EaseIn:
        return easeInCurve.value(x);
    case Curve::EaseOut:
        return easeOutCurve.value(x);
    case Curve::EaseInOut:
        return easeInOutCurve.value(x);
    }
    return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
}

double progress(Curve curve, double elapsed, double duration)
{
    if (!(duration > 0))
        return 1;
    return value(curve, elapsed / duration);
}

} // namespace Easing
