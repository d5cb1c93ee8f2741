#pragma once
// The named timing curves animations are stated in: linear, ease-in, ease-out and ease-in-out,
// each a cubic Bézier from (0, 0) to (1, 1) as desktop toolkits define them.

class CubicBezierCurve {
public:
    constexpr CubicBezierCurve(double x1, double y1, double x2, double y2) : m_x1(x1), m_y1(y1), m_x2(x2), m_y2(y2) {}
    // Progress (0 to 1) at the fraction x of the duration; x is clamped to [0, 1].
    double value(double x) const;

private:
    double m_x1, m_y1, m_x2, m_y2;
};

namespace Easing {
enum class Curve { Linear, EaseIn, EaseOut, EaseInOut };
double value(Curve curve, double x);
inline double linear(double x)
{
    return value(Curve::Linear, x);
}
inline double easeIn(double x)
{
    return value(Curve::EaseIn, x);
}
inline double easeOut(double x)
{
    return value(Curve::EaseOut, x);
}
inline double easeInOut(double x)
{
    return value(Curve::EaseInOut, x);
}
// Progress of an animation of the given duration (seconds) that started `elapsed` seconds ago;
// a duration of zero or less is already finished.
double progress(Curve curve, double elapsed, double duration);
} // namespace Easing
