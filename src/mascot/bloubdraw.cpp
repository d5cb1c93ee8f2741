// The mascot drawing: one frame of a pose plus the life every animated mascot shares.

#include "mascot/bloub.h"

#include "mascot/botcharacter.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

struct Vec3 {
    double x, y, z;
    Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    Vec3 operator+(const Vec3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
};

// turn(a, b, θ) = (a cos θ + b sin θ, b cos θ − a sin θ)
std::pair<Vec3, Vec3> turn(const Vec3 &a, const Vec3 &b, double degrees)
{
    const double c = std::cos(degrees * kDeg), s = std::sin(degrees * kDeg);
    return {a * c + b * s, b * c - a * s};
}

bool allEqual(const Bloub::Radii &r)
{
    return std::all_of(r.begin(), r.end(), [&](double v) { return v == r[0]; });
}

// Points of the closed Catmull-Rom curve through `pts` (the curve of Bloub::smoothPath), `sub`
// per segment. Flattening once here is much cheaper than letting every fill flatten the curve.
QPolygonF flattenSmooth(const QPointF *pts, int n, int sub)
{
    QPolygonF out;
    out.reserve(n * sub);
    for (int i = 0; i < n; ++i) {
        const QPointF &p0 = pts[(i + n - 1) % n], &p1 = pts[i], &p2 = pts[(i + 1) % n], &p3 = pts[(i + 2) % n];
        const QPointF c1 = p1 + (p2 - p0) / 6.0, c2 = p2 - (p3 - p1) / 6.0;
        out << p1;
        for (int k = 1; k < sub; ++k) {
            const double t = double(k) / sub, u = 1 - t;
            out << u * u * u * p1 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * p2;
        }
    }
    return out;
}

// Segments per outline point: finer for larger canvases.
int subdivisionsFor(double pixelsPerUnit)
{
    return pixelsPerUnit < 40 ? 2 : pixelsPerUnit < 100 ? 4 : 8;
}

const QPolygonF &blobPolygon(int sub)
{
    static const QPolygonF two = flattenSmooth(Bloub::blobPoints().data(), Bloub::kOutlinePoints, 2);
    static const QPolygonF four = flattenSmooth(Bloub::blobPoints().data(), Bloub::kOutlinePoints, 4);
    static const QPolygonF eight = flattenSmooth(Bloub::blobPoints().data(), Bloub::kOutlinePoints, 8);
    return sub <= 2 ? two : sub <= 4 ? four : eight;
}

// Smallest distance from the centre of the blob outline in each of 360 directions (with the
// neighbouring directions folded in), so an eye can be tested against it cheaply.
const std::array<double, 360> &blobPolar()
{
    static const std::array<double, 360> table = [] {
        std::array<double, 360> raw;
        raw.fill(1e9);
        const QPolygonF &poly = blobPolygon(8);
        for (int i = 0; i < poly.size(); ++i) {
            const QPointF a = poly[i], b = poly[(i + 1) % poly.size()];
            for (int k = 0; k < 16; ++k) {
                const QPointF p = a + (b - a) * (k / 16.0);
                double ang = std::atan2(p.y(), p.x()) / (2 * kPi);
                ang -= std::floor(ang);
                const int bin = std::min(359, int(ang * 360));
                raw[size_t(bin)] = std::min(raw[size_t(bin)], std::hypot(p.x(), p.y()));
            }
        }
        std::array<double, 360> out;
        for (int i = 0; i < 360; ++i)
            out[size_t(i)] = std::min({raw[size_t((i + 359) % 360)], raw[size_t(i)], raw[size_t((i + 1) % 360)]});
        return out;
    }();
    return table;
}

// A capsule (a rounded rectangle whose corner radius is half its shorter side), centred.
QPolygonF capsule(double w, double h)
{
    constexpr int kSteps = 12; // per half turn
    const double r = std::min(w, h) / 2;
    QPolygonF poly;
    poly.reserve(2 * (kSteps + 1));
    const bool wide = w >= h;
    const QPointF a = wide ? QPointF(w / 2 - r, 0) : QPointF(0, h / 2 - r);
    const double start = wide ? -kPi / 2 : 0;
    for (int end = 0; end < 2; ++end) {
        const QPointF c = end == 0 ? a : -a;
        const double from = start + end * kPi;
        for (int k = 0; k <= kSteps; ++k) {
            const double th = from + kPi * k / kSteps;
            poly << c + QPointF(r * std::cos(th), r * std::sin(th));
        }
    }
    return poly;
}

QPolygonF circlePolygon(QPointF c, double r)
{
    constexpr int kSteps = 32;
    QPolygonF poly;
    poly.reserve(kSteps);
    for (int k = 0; k < kSteps; ++k) {
        const double th = 2 * kPi * k / kSteps;
        poly << c + QPointF(r * std::cos(th), r * std::sin(th));
    }
    return poly;
}

// Sutherland-Hodgman: the part of `subject` (any simple polygon) inside the convex `clip`.
QPolygonF clipToConvex(const QPolygonF &subject, const QPolygonF &clip)
{
    const int m = int(clip.size());
    if (m < 3 || subject.size() < 3)
        return {};
    double area = 0;
    for (int i = 0; i < m; ++i)
        area += clip[i].x() * clip[(i + 1) % m].y() - clip[(i + 1) % m].x() * clip[i].y();
    const double sign = area >= 0 ? 1 : -1;
    QPolygonF out = subject, in;
    for (int i = 0; i < m && !out.isEmpty(); ++i) {
        const QPointF a = clip[i], b = clip[(i + 1) % m];
        const QPointF e = b - a;
        auto side = [&](QPointF p) { return sign * (e.x() * (p.y() - a.y()) - e.y() * (p.x() - a.x())); };
        in.swap(out);
        out.clear();
        const int n = int(in.size());
        for (int j = 0; j < n; ++j) {
            const QPointF cur = in[j], prev = in[(j + n - 1) % n];
            const double sc = side(cur), sp = side(prev);
            if (sc >= 0) {
                if (sp < 0)
                    out << prev + (cur - prev) * (sp / (sp - sc));
                out << cur;
            } else if (sp >= 0) {
                out << prev + (cur - prev) * (sp / (sp - sc));
            }
        }
    }
    return out;
}

// Whether a convex shape lies safely inside the body, judged from its bounding box; a shape that
// may reach the outline is clipped to it instead.
struct BodyTest {
    enum Kind { Polygon, Radial, Blob, Empty } kind = Empty;
    const Bloub::Radii *radii = nullptr;
    QTransform toLocal; // pose units to the outline's own frame
    QPolygonF polygon;  // the hull, which is convex

    bool contains(const QPolygonF &shape) const
    {
        if (kind == Empty)
            return false;
        if (kind == Polygon)
            return std::all_of(shape.begin(), shape.end(),
                               [&](QPointF p) { return polygon.containsPoint(p, Qt::OddEvenFill); });
        const QRectF b = shape.boundingRect();
        const QPointF corners[4] = {toLocal.map(b.topLeft()), toLocal.map(b.topRight()), toLocal.map(b.bottomRight()),
                                    toLocal.map(b.bottomLeft())};
        double far = 0;
        for (const QPointF &q : corners)
            far = std::max(far, std::hypot(q.x(), q.y()));
        // The directions the shape spans, seen from the centre of the outline.
        QPolygonF quad;
        for (const QPointF &q : corners)
            quad << q;
        double lo = 0, hi = 2 * kPi;
        if (!quad.containsPoint(QPointF(0, 0), Qt::OddEvenFill)) {
            const double a0 = std::atan2(corners[0].y(), corners[0].x());
            double dmin = 0, dmax = 0;
            for (const QPointF &q : corners) {
                const double d = std::remainder(std::atan2(q.y(), q.x()) - a0, 2 * kPi);
                dmin = std::min(dmin, d);
                dmax = std::max(dmax, d);
            }
            lo = a0 + dmin;
            hi = a0 + dmax;
        }
        const int count = kind == Blob ? 360 : Bloub::kOutlinePoints;
        const int first = int(std::floor(lo / (2 * kPi) * count)) - 1;
        const int last = std::min(int(std::ceil(hi / (2 * kPi) * count)) + 1, first + count + 1);
        double nearest = 1e9;
        for (int i = first; i <= last; ++i) {
            const size_t idx = size_t(((i % count) + count) % count);
            nearest = std::min(nearest, kind == Blob ? blobPolar()[idx] : (*radii)[idx]);
        }
        // The smooth outline may dip a little inside its points where it curves inwards.
        return far < (kind == Blob ? 0.99 : 0.97) * nearest;
    }
};

QImage transparentLayer(QPainter &painter, QSizeF size, qreal &scale)
{
    // The device transform already carries the device's pixel ratio: one layer pixel per device pixel.
    scale = std::clamp<qreal>(std::sqrt(std::abs(painter.deviceTransform().determinant())), 0.01, 16.0);
    QImage image(std::max(1, int(std::ceil(size.width() * scale))), std::max(1, int(std::ceil(size.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

void Bloub::prepare()
{
    // The polar table flattens the outline at every fineness on its way.
    blobPolar();
}

QColor Bloub::ink()
{
    static const QColor c = QColor::fromRgb(11, 11, 11);
    return c;
}

QColor Bloub::notificationBlue()
{
    static const QColor c = QColor::fromRgb(36, 150, 232);
    return c;
}

double Bloub::hash01(qint64 n)
{
    quint32 x = quint32(quint64(n)) ^ 0x9E3779B9u;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    return double(x) / 4294967296.0;
}

double Bloub::wobble(double period, double seed, double t)
{
    const double w = 2 * kPi / period;
    return 0.55 * std::sin(w * t + seed) + 0.3 * std::sin(2 * w * t + 1.7 * seed + 1.1)
           + 0.15 * std::sin(3 * w * t + 2.3 * seed + 2.4);
}

QPointF Bloub::glance(double t)
{
    if (!std::isfinite(t))
        return {};
    auto start = [](qint64 k) { return hash01(k) + 2.0 * double(k) - 0.5; };
    auto target = [](qint64 k) -> QPointF {
        if (k <= 0)
            return {};
        const double rho = 1 + 2 * hash01(3 * k + 2);
        const double alpha = 2 * kPi * hash01(3 * k + 1);
        return {rho * std::cos(alpha), rho * std::sin(alpha)};
    };
    qint64 n = 0;
    const double top = std::floor(t / 2) + 1;
    // The phase stays within [0, 900); the bound only guards against absurd inputs.
    const qint64 first = qint64(std::clamp(top, 0.0, 1e6));
    for (qint64 k = first; k >= 1; --k) {
        if (start(k) <= t) {
            n = k;
            break;
        }
    }
    const double m = std::clamp((t - start(n)) / 0.06, 0.0, 1.0);
    const QPointF a = target(n - 1), b = target(n);
    return a + m * (b - a);
}

std::array<Bloub::EyeFrame, 2> Bloub::eyeFrames(double yaw, double pitch, double roll, double split)
{
    const auto [f1, r1] = turn({0, 0, 1}, {1, 0, 0}, yaw);
    const auto [u2, f2] = turn({0, 1, 0}, f1, pitch);
    const auto [r3, u3] = turn(r1, u2, roll);
    std::array<EyeFrame, 2> frames;
    for (int i = 0; i < 2; ++i) {
        const auto [d, r] = turn(f2, r3, i == 0 ? -split : split);
        frames[i] = {QPointF(d.x, d.y), QPointF(r.x, r.y), QPointF(u3.x, u3.y), d.z};
    }
    return frames;
}

double Bloub::blinkOpenness(int eye, double t)
{
    const std::vector<double> &times = BotCharacter::blinkTimes();
    for (size_t k = 0; k < times.size() && times[k] <= t; ++k) {
        const int lead = int(std::lround(hash01(2 * qint64(k))));
        const double start = times[k] + (eye == lead ? 0.0 : 0.03);
        const double v = (t - start) / 0.18;
        if (v >= 0 && v <= 1) {
            double open = v < 0.45 ? 1 - v / 0.45 : (v - 0.45) / 0.55;
            if (hash01(2 * qint64(k) + 1) < 0.2)
                open = 0.4 + 0.6 * open;
            return open;
        }
    }
    return 1;
}

Bloub::Frame Bloub::frame(QSizeF size, const QString &name, bool animated, double phase, QPointF tilt,
                          std::optional<double> changePhase)
{
    if (!std::isfinite(phase))
        phase = 0;
    Frame f;
    const double w = size.width(), h = size.height();
    f.toCanvas.translate(w / 2, h / 2);
    f.toCanvas.scale(w / kUnitsAcross, w / kUnitsAcross);

    const Pose pose = Bloub::pose(name, animated ? phase : BotCharacter::stillTimes(name));
    const double life = animated && pose.eyeAlpha > 0.01 ? 1.0 : 0.0;

    const QPointF g = glance(phase);
    const double yaw = pose.gaze.yaw + life * (5.5 * wobble(11.3, 0.4, phase) + 1.6 * wobble(3.7, 2.1, phase) + g.x());
    const double pitch = pose.gaze.pitch
                         + life * (4.2 * wobble(9.1, 1.3, phase) + 1.3 * wobble(4.3, 0.7, phase) + g.y());
    const double roll = pose.gaze.roll + life * 2.2 * wobble(13.7, 3.2, phase);
    f.gaze = {yaw, pitch, roll};

    QPointF k;
    double breathing = 1;
    if (animated) {
        k = QPointF(0.006 * wobble(7.9, 1.9, phase), 0.007 * wobble(5.3, 0.3, phase));
        breathing = 1 + 0.005 * std::sin(2 * kPi * phase / 3.4);
    }
    f.drift = k;
    f.breathing = breathing;

    BodyTest test;
    const bool equalRadii = allEqual(pose.radii);
    const int sub = subdivisionsFor(w / kUnitsAcross);
    if (pose.hull) {
        QPolygonF poly;
        poly.reserve(int(pose.hull->size()));
        for (const QPointF &pt : *pose.hull)
            poly << pt + k;
        f.body = poly;
        test.kind = BodyTest::Polygon;
        test.polygon = poly;
    } else if (name == QLatin1String("thinking") || !equalRadii) {
        QPointF pts[kOutlinePoints];
        const double c = std::cos(pose.rot), s = std::sin(pose.rot);
        for (int i = 0; i < kOutlinePoints; ++i) {
            const double th = 2 * kPi * i / kOutlinePoints;
            const double r = pose.radii[size_t(i)];
            const double x = r * std::cos(th), y = r * std::sin(th);
            pts[i] = QPointF(x * c - y * s + pose.cx + k.x(), (x * s + y * c) * breathing + pose.cy + k.y());
        }
        f.body = flattenSmooth(pts, kOutlinePoints, sub);
        test.kind = BodyTest::Radial;
        test.radii = &pose.radii;
        QTransform toBody;
        toBody.rotateRadians(pose.rot);
        toBody = toBody * QTransform::fromScale(1, breathing)
                 * QTransform::fromTranslate(pose.cx + k.x(), pose.cy + k.y());
        test.toLocal = toBody.inverted();
    } else {
        const double r = pose.radii[0];
        QTransform toBody = QTransform::fromScale(r, r);
        QTransform rot;
        rot.rotateRadians(pose.rot);
        toBody = toBody * rot * QTransform::fromScale(1, breathing)
                 * QTransform::fromTranslate(pose.cx + k.x(), pose.cy + k.y());
        f.body = toBody.map(blobPolygon(sub));
        f.blobBody = true;
        if (r > 1e-6) {
            test.kind = BodyTest::Blob;
            test.toLocal = toBody.inverted();
        }
    }

    if (pose.eyeAlpha > 0.01) {
        const auto frames = eyeFrames(yaw + life * 0.075 * (wobble(0.37, 1.9, phase) + wobble(0.53, 3.4, phase))
                                          + 50 * life * tilt.x(),
                                      pitch + life * 0.075 * (wobble(0.41, 0.6, phase) + wobble(0.59, 2.8, phase))
                                          - 50 * life * tilt.y(),
                                      roll, pose.split);
        for (int i = 0; i < 2; ++i) {
            const EyeFrame &e = frames[i];
            if (e.dz <= 0.02)
                continue;
            const double dist = pose.hull ? 1.0 : radiusAt(pose.radii, std::atan2(e.d.y(), e.d.x()) - pose.rot);
            double open = animated ? blinkOpenness(i, phase) : 1.0;
            if (changePhase) {
                const double v = (phase - *changePhase) / 0.2;
                if (v >= 0 && v <= 1)
                    open = std::min(open, v < 0.45 ? 1 - v / 0.45 : (v - 0.45) / 0.55);
            }
            QPointF centre;
            double b = 1;
            if (f.blobBody) {
                centre = dist * QPointF(0.7 * e.d.x() - 0.2, 0.3 * e.d.y() + 0.063) + k;
                b = 0.9;
            } else {
                centre = dist * e.d + k;
            }
            const double q = 0.94 * open + 0.06;
            const double wi = pose.eyes[i].width(), hi = pose.eyes[i].height();
            const QTransform m(b * e.right.x(), b * q * e.right.y(), b * e.up.x(), b * q * e.up.y(), centre.x(),
                               centre.y());
            Frame::Eye entry;
            entry.index = i;
            entry.shape = m.map(capsule(wi, hi));
            entry.opacity = std::min(e.dz / 0.12, 1.0) * pose.eyeAlpha;
            entry.openness = open;
            entry.inside = test.contains(entry.shape);
            f.eyes.push_back(std::move(entry));
        }
    }
    if (pose.notif) {
        const QPointF c = *pose.notif + k;
        const double ringR = pose.notifR + 0.054;
        Frame::Eye ring;
        ring.index = -1;
        ring.ring = true;
        ring.shape = circlePolygon(c, ringR);
        ring.opacity = 1;
        ring.inside = test.contains(ring.shape);
        f.eyes.push_back(std::move(ring));
        QPainterPath dot;
        dot.addEllipse(c, pose.notifR, pose.notifR);
        f.notifDot = std::move(dot);
    }
    for (const Mark &m : pose.bits)
        f.marks.push_back({m.path.translated(k), m.opacity});
    return f;
}

void Bloub::paint(QPainter &painter, const Frame &f, QSizeF size, const QColor &color, bool cutEyes)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    auto paintBody = [&](QPainter &p) {
        p.setBrush(ink());
        p.drawPolygon(f.body);
        p.setBrush(color);
        p.drawPolygon(f.body);
    };

    if (cutEyes && !f.eyes.empty()) {
        // The eyes erase the body, leaving holes: paint both into a layer of their own so that
        // nothing already under the mascot is erased with them.
        qreal scale = 1;
        QImage layer = transparentLayer(painter, size, scale);
        {
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::Antialiasing, true);
            lp.setPen(Qt::NoPen);
            lp.scale(scale, scale);
            lp.setTransform(f.toCanvas, true);
            paintBody(lp);
            lp.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            lp.setBrush(ink());
            for (const Frame::Eye &e : f.eyes) {
                lp.setOpacity(e.opacity);
                lp.drawPolygon(e.shape);
            }
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(QPointF(0, 0), size), layer);
        painter.setTransform(f.toCanvas, true);
    } else {
        painter.setTransform(f.toCanvas, true);
        paintBody(painter);
        const qreal base = painter.opacity();
        painter.setBrush(ink());
        for (const Frame::Eye &e : f.eyes) {
            painter.setOpacity(base * e.opacity);
            // Only eyes that may reach the edge of the body need cutting to it.
            painter.drawPolygon(e.inside ? e.shape : clipToConvex(f.body, e.shape));
        }
        painter.setOpacity(base);
    }

    const qreal base = painter.opacity();
    for (const Mark &m : f.marks) {
        painter.setOpacity(base * m.opacity);
        painter.fillPath(m.path, color);
    }
    painter.setOpacity(base);
    if (f.notifDot)
        painter.fillPath(*f.notifDot, notificationBlue());
    painter.restore();
}

void Bloub::draw(QPainter &painter, QSizeF size, const QString &name, const QColor &color, bool animated, bool cutEyes,
                 double phase, QPointF tilt, std::optional<double> changePhase)
{
    paint(painter, frame(size, name, animated, phase, tilt, changePhase), size, color, cutEyes);
}
