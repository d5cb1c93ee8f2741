// The pose engine: what the mascot looks like for a name at a time.

#include "mascot/bloub.h"

#include "mascot/botcharacter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

double clamp01(double x)
{
    return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
}

// Cubic ease-in-out of the pose tables (not the UI's Bézier curve).
double ease(double x)
{
    const double c = clamp01(x);
    if (c < 0.5)
        return 4 * c * c * c;
    const double u = 2 - 2 * c;
    return 1 - u * u * u / 2;
}

double frac(double x)
{
    double f = x - std::floor(x);
    if (f < 0)
        f += 1;
    if (f >= 1)
        f = 0;
    return f;
}

QPainterPath circle(double x, double y, double r)
{
    QPainterPath path;
    path.addEllipse(QRectF(x - r, y - r, 2 * r, 2 * r));
    return path;
}

QPointF turned(QPointF p, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return {p.x() * c - p.y() * s, p.x() * s + p.y() * c};
}

Bloub::Radii filled(double r)
{
    Bloub::Radii radii;
    radii.fill(r);
    return radii;
}

QPainterPath polygonPath(const std::vector<QPointF> &points)
{
    QPainterPath path;
    if (points.empty())
        return path;
    path.moveTo(points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    path.closeSubpath();
    return path;
}

// Hand-shaped outlines: distances from the centre at 64 angles, index 0 pointing right, 16 down.
constexpr Bloub::Radii kEggRadii = {
    0.8369, 0.8392, 0.8453, 0.8543, 0.8652, 0.8771, 0.8890, 0.8999, 0.9089, 0.9171, 0.9260, 0.9349, 0.9430,
    0.9497, 0.9542, 0.9559, 0.9555, 0.9530, 0.9471, 0.9388, 0.9286, 0.9174, 0.9059, 0.8949, 0.8852, 0.8756,
    0.8650, 0.8540, 0.8432, 0.8331, 0.8245, 0.8178, 0.8137, 0.8113, 0.8102, 0.8127, 0.8194, 0.8295, 0.8420,
    0.8559, 0.8702, 0.8882, 0.9116, 0.9370, 0.9610, 0.9871, 1.0157, 1.0387, 1.0481, 1.0394, 1.0183, 0.9917,
    0.9670, 0.9423, 0.9151, 0.8911, 0.8760, 0.8677, 0.8601, 0.8535, 0.8478, 0.8432, 0.8398, 0.8376,
};
constexpr Bloub::Radii kHexagonRadii = {
    0.9210, 0.9322, 0.9536, 0.9778, 0.9977, 1.0059, 0.9893, 0.9556, 0.9290, 0.9140, 0.9019, 0.8970, 0.9065,
    0.9291, 0.9561, 0.9787, 0.9882, 0.9782, 0.9543, 0.9257, 0.9018, 0.8918, 0.8977, 0.9119, 0.9293, 0.9600,
    0.9820, 0.9757, 0.9598, 0.9392, 0.9186, 0.9027, 0.8964, 0.9071, 0.9325, 0.9629, 0.9883, 0.9990, 0.9882,
    0.9652, 0.9439, 0.9260, 0.9093, 0.9020, 0.9145, 0.9445, 0.9801, 1.0101, 1.0226, 1.0109, 0.9830, 0.9496,
    0.9217, 0.9100, 0.9208, 0.9452, 0.9711, 1.0019, 1.0213, 1.0106, 0.9851, 0.9547, 0.9292, 0.9185,
};
constexpr Bloub::Radii kPlayRadii = {
    0.7819, 0.8000, 0.8434, 0.9050, 0.9935, 1.0929, 1.1401, 1.1208, 1.0808, 1.0133, 0.9232, 0.8550, 0.8149,
    0.7800, 0.7512, 0.7293, 0.7151, 0.7080, 0.7163, 0.7361, 0.7600, 0.7893, 0.8275, 0.8707, 0.9148, 0.9698,
    1.0345, 1.0884, 1.1109, 1.0813, 1.0100, 0.9235, 0.8482, 0.7900, 0.7572, 0.7287, 0.7061, 0.6912, 0.6859,
    0.6882, 0.6938, 0.7125, 0.7497, 0.7968, 0.8450, 0.8991, 0.9629, 1.0263, 1.0791, 1.1171, 1.0923, 1.0330,
    0.9614, 0.9000, 0.8489, 0.8005, 0.7656, 0.7415, 0.7205, 0.7056, 0.7000, 0.7092, 0.7315, 0.7584,
};

// The loaf the default look stands on: 64 points clockwise on screen from the right.
constexpr double kBlob[Bloub::kOutlinePoints][2] = {
    {0.8943, 0.0026},   {0.9488, 0.0907},   {0.9755, 0.1900},   {0.9657, 0.2986},   {0.9434, 0.3949},
    {0.8929, 0.4699},   {0.8057, 0.5396},   {0.7031, 0.5911},   {0.6066, 0.6111},   {0.5179, 0.6111},
    {0.4293, 0.6111},   {0.3406, 0.6111},   {0.2519, 0.6111},   {0.1892, 0.6111},   {0.1265, 0.6111},
    {0.0637, 0.6111},   {0.0010, 0.6111},   {-0.0617, 0.6111},  {-0.1244, 0.6111},  {-0.1871, 0.6111},
    {-0.2498, 0.6111},  {-0.3318, 0.6111},  {-0.4139, 0.6111},  {-0.4959, 0.6111},  {-0.6040, 0.6106},
    {-0.7033, 0.5891},  {-0.8006, 0.5357},  {-0.8799, 0.4640},  {-0.9249, 0.3880},  {-0.9448, 0.2947},
    {-0.9535, 0.1900},  {-0.9259, 0.0875},  {-0.8727, 0.0026},  {-0.7933, -0.0419}, {-0.6993, -0.0749},
    {-0.6539, -0.1283}, {-0.6725, -0.2777}, {-0.6589, -0.3640}, {-0.6234, -0.4338}, {-0.5741, -0.4861},
    {-0.5189, -0.5198}, {-0.4400, -0.5370}, {-0.3453, -0.5173}, {-0.2651, -0.4976}, {-0.2241, -0.5436},
    {-0.1747, -0.5832}, {-0.1197, -0.6209}, {-0.0606, -0.6515}, {0.0010, -0.6700},  {0.0675, -0.6797},
    {0.1370, -0.6840},  {0.2067, -0.6759},  {0.2737, -0.6588},  {0.3377, -0.6328},  {0.4006, -0.5943},
    {0.4568, -0.5481},  {0.5004, -0.4991},  {0.5357, -0.4446},  {0.5676, -0.3816},  {0.5917, -0.3146},
    {0.6036, -0.2481},  {0.6064, -0.1819},  {0.6708, -0.1223},  {0.7960, -0.0644},
};

} // namespace

const Bloub::Radii &Bloub::unitRadii()
{
    static const Radii radii = filled(1.0);
    return radii;
}

const Bloub::Radii &Bloub::eggRadii()
{
    return kEggRadii;
}

const Bloub::Radii &Bloub::hexagonRadii()
{
    return kHexagonRadii;
}

const Bloub::Radii &Bloub::playRadii()
{
    return kPlayRadii;
}

const std::vector<QPointF> &Bloub::blobPoints()
{
    static const std::vector<QPointF> points = [] {
        std::vector<QPointF> p;
        p.reserve(kOutlinePoints);
        for (const auto &xy : kBlob)
            p.emplace_back(xy[0], xy[1]);
        return p;
    }();
    return points;
}

const QPainterPath &Bloub::blobPath()
{
    static const QPainterPath path = smoothPath(blobPoints());
    return path;
}

const QPainterPath &Bloub::dropPath()
{
    static const QPainterPath path = polygonPath(twoCircleHull({0, 0}, 0.118, {0, 0.172}, 0.012));
    return path;
}

QPainterPath Bloub::smoothPath(const std::vector<QPointF> &p)
{
    QPainterPath path;
    const size_t n = p.size();
    if (n == 0)
        return path;
    path.moveTo(p[0]);
    for (size_t i = 0; i < n; ++i) {
        const QPointF &prev = p[(i + n - 1) % n];
        const QPointF &cur = p[i];
        const QPointF &next = p[(i + 1) % n];
        const QPointF &after = p[(i + 2) % n];
        path.cubicTo(cur + (next - prev) / 6.0, next - (after - cur) / 6.0, next);
    }
    path.closeSubpath();
    return path;
}

double Bloub::radiusAt(const Radii &radii, double angle)
{
    const int count = int(radii.size());
    if (!std::isfinite(angle))
        angle = 0;
    const double x = frac(angle / (2 * kPi)) * count;
    const double fl = std::floor(x);
    const int i = ((int(fl) % count) + count) % count;
    return radii[i] + (x - fl) * (radii[(i + 1) % count] - radii[i]);
}

std::vector<QPointF> Bloub::twoCircleHull(QPointF a, double ra, QPointF b, double rb)
{
    const double d = std::hypot(b.x() - a.x(), b.y() - a.y());
    double c = d <= 1e-6 ? 1.0 : (ra - rb) / d;
    c = std::clamp(c, -1.0, 1.0);
    const double alpha = std::acos(c);
    std::vector<QPointF> points;
    points.reserve(98);
    for (int j = 0; j <= 48; ++j) {
        const double th = kPi / 2 + alpha + j * (2 * kPi - 2 * alpha) / 48;
        points.emplace_back(a.x() + ra * std::cos(th), a.y() + ra * std::sin(th));
    }
    for (int j = 0; j <= 48; ++j) {
        const double th = kPi / 2 - alpha + j * 2 * alpha / 48;
        points.emplace_back(b.x() + rb * std::cos(th), b.y() + rb * std::sin(th));
    }
    return points;
}

Bloub::Pose Bloub::defaultPose()
{
    Pose p;
    p.radii = unitRadii();
    p.gaze = {28.49, 28.62, -13.0};
    p.split = 15.46;
    p.eyes = {QSizeF(0.186, 0.412), QSizeF(0.186, 0.412)};
    p.eyeAlpha = 1;
    p.notifR = 0.15;
    return p;
}

Bloub::Pose Bloub::pose(const QString &name, double time)
{
    Pose p = defaultPose();
    const double cycle = BotCharacter::cycleSeconds(name);
    if (!std::isfinite(time))
        time = 0;
    double t = std::fmod(time, cycle);
    if (t < 0)
        t += cycle;

    if (name == QLatin1String("thinking")) {
        double lit[3];
        for (int k = 0; k < 3; ++k) {
            const double u = frac((t - 0.5 * k) / 1.5);
            lit[k] = u < 0.5 ? std::min(1.0, 1 - std::cos(2 * kPi * u)) : 0.0;
        }
        p.radii = filled(0.165 * (1 + 0.25 * lit[1]));
        p.cx = -0.013;
        p.bits.push_back({circle(-0.557, 0, 0.165 * (1 + 0.25 * lit[0])), 0.55 + 0.45 * lit[0]});
        p.bits.push_back({circle(0.532, 0, 0.165 * (1 + 0.25 * lit[2])), 0.55 + 0.45 * lit[2]});
        p.eyeAlpha = 0;
    } else if (name == QLatin1String("wink")) {
        p.eyes = {QSizeF(0.236, 0.464), QSizeF(0.447, 0.089)};
        p.gaze = {-5.37, 4.55, 6.7};
        p.split = 16.25;
    } else if (name == QLatin1String("wide")) {
        p.eyes = {QSizeF(0.356, 0.875), QSizeF(0.356, 0.875)};
        p.gaze = {6.92, -21.96, 11.6};
        p.split = 18.43;
    } else if (name == QLatin1String("notify")) {
        p.eyes = {QSizeF(0.505, 0.498), QSizeF(0.505, 0.498)};
        p.gaze = {-21.94, -5.82, -12.2};
        p.split = 18.89;
        p.notif = QPointF(0.745374, -0.671138);
        const double w = clamp01(t / 0.45);
        p.notifR = w < 1 ? 0.15 * (1 + 0.14 * std::sin(kPi * w) * (1 - 0.35 * w)) : 0.15;
    } else if (name == QLatin1String("egg")) {
        p.radii = eggRadii();
        p.eyes = {QSizeF(0.164, 0.385), QSizeF(0.164, 0.385)};
        p.gaze = {19.97, 26.01, -17.1};
        p.split = 11.07;
    } else if (name == QLatin1String("hexagon")) {
        p.radii = hexagonRadii();
        p.eyes = {QSizeF(0.177, 0.411), QSizeF(0.177, 0.411)};
        p.gaze = {23.11, 24.42, -13.3};
        p.split = 13.37;
    } else if (name == QLatin1String("play")) {
        p.radii = playRadii();
        p.cy = 0.213;
        p.eyes = {QSizeF(0.18, 0.34), QSizeF(0.18, 0.34)};
        p.gaze = {12, -8, -6};
        p.split = 15;
    } else if (name == QLatin1String("orbit")) {
        const double e1 = ease(t / 0.35);
        const double e2 = ease((t - 1.6) / 0.9);
        p.rot = -2.5 * kPi * t * e1;
        const Radii &play = playRadii();
        for (int i = 0; i < kOutlinePoints; ++i)
            p.radii[i] = (1 - play[i]) * e2 + play[i];
        p.cx = -0.213 * std::sin(p.rot) * (1 - e2);
        p.cy = 0.213 * std::cos(p.rot) * (1 - e2);
        p.gaze = {28.49 + 65 * std::sin(6.5 * t) * (1 - e2), 32 * e2 - 4, -13.0};
        p.split = 15.46;
        p.eyes = {QSizeF(0.18, 0.34 + 0.07 * e2), QSizeF(0.18, 0.34 + 0.07 * e2)};
    } else if (name == QLatin1String("burst")) {
        const double k1 = std::pow(1 - clamp01(t / 0.7), 5);
        const double k2 = std::pow(1 - clamp01((t - 1.7) / 0.7), 5);
        const double s1 = 1 - 0.834 * (1 - k1);
        p.radii = filled((1 - k2) * (1 - s1) + s1);
        p.eyeAlpha = clamp01((t - 1.85) / 0.4);
    } else if (name == QLatin1String("comet")) {
        const double k1 = std::pow(1 - clamp01(t / 0.55), 5);
        const double k2 = std::pow(1 - clamp01((t - 1.85) / 0.6), 5);
        const double s1 = 1 - 0.871 * (1 - k1);
        p.radii = filled((1 - k2) * (1 - s1) + s1);
        p.eyeAlpha = clamp01((t - 2.0) / 0.35);
        p.cy = 0.035 * std::sin(kPi * std::min(t / 1.7, 1.0));
    } else if (name == QLatin1String("sleep")) {
        p.radii = filled(0.1585);
        p.cy = 0.11 + 0.19 * std::sin(2 * kPi * t / 0.6);
        p.eyeAlpha = 0;
    } else if (name == QLatin1String("exclaim")) {
        p.hull = twoCircleHull({0, -0.505}, 0.132, {0, 0.13}, 0.075);
        p.bits.push_back({circle(-0.012, 0.526, 0.113), 1.0});
        p.eyeAlpha = 0;
    } else if (name == QLatin1String("alert")) {
        const double g = ease(t / 1.5);
        const double h = t > 1.6 ? clamp01((t - 1.6) / 0.4) : 0.0;
        const double j = 0.005 * std::sin(5 * kPi * t);
        const double x = 0.1 * h + (0.82 * g - 0.087) * (1 - h);
        constexpr double tiltAngle = 0.3089232776029963;
        std::vector<QPointF> hull = twoCircleHull({0, -0.2535}, 0.1345, {0, 0.2535}, 0.1345);
        for (QPointF &pt : hull)
            pt = turned(pt, tiltAngle) + QPointF(x, -0.325 - j);
        p.hull = std::move(hull);
        QTransform dot;
        dot.translate(x - 0.17633917533678434, 0.22754365912708002 + 2.8 * j);
        dot.rotateRadians(tiltAngle);
        p.bits.push_back({dot.map(dropPath()), 1.0});
        p.eyeAlpha = 0;
    }
    return p;
}
