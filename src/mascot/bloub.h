#pragma once
// The mascot's pose engine and its drawing. A pose is a pure function of a shape or mood name
// and a time; the drawing adds the life every animated mascot shares (breathing, drift, gaze
// wander, glances, trembles and blinks) and paints body, eyes, marks and notification dot.
// Coordinates are "pose units": origin at the centre of the canvas, y down, 3.16 units across
// the canvas width.

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <array>
#include <optional>
#include <vector>

class QPainter;

struct Bloub {
    static constexpr int kOutlinePoints = 64;
    // Pose units across the canvas width.
    static constexpr double kUnitsAcross = 3.16;

    using Radii = std::array<double, kOutlinePoints>;

    struct Gaze {
        double yaw = 0;   // degrees
        double pitch = 0; // degrees; positive lifts the face (screen y points down)
        double roll = 0;  // degrees
        bool operator==(const Gaze &) const = default;
    };

    struct Mark {
        QPainterPath path;
        double opacity = 1;
    };

    struct Pose {
        Radii radii{};
        double cx = 0, cy = 0;
        double rot = 0; // radians, +x towards +y
        std::optional<std::vector<QPointF>> hull;
        Gaze gaze;
        double split = 0; // degrees between the face direction and each eye
        std::array<QSizeF, 2> eyes;
        double eyeAlpha = 1;
        std::vector<Mark> bits;
        std::optional<QPointF> notif;
        double notifR = 0.15;
    };

    struct EyeFrame {
        QPointF d;     // where the eye sits on the unit sphere, seen from the front
        QPointF right; // the eye's own x axis on screen
        QPointF up;    // the eye's own y axis on screen
        double dz = 1; // how much it faces the viewer
    };

    // One frame laid out in pose units, ready to paint (see draw()). Curves are already
    // flattened finely enough for the canvas size, so painting is fills of polygons.
    struct Frame {
        QTransform toCanvas; // pose units to canvas coordinates
        QPolygonF body;
        bool blobBody = false;
        struct Eye {
            int index = 0;
            QPolygonF shape; // convex
            double opacity = 1;
            double openness = 1;
            bool ring = false;   // the ring around a notification dot, not an eye
            bool inside = false; // wholly inside the body, so no clipping is needed
        };
        std::vector<Eye> eyes;
        std::vector<Mark> marks;
        std::optional<QPainterPath> notifDot;
        QPointF drift;        // K
        double breathing = 1; // G
        Gaze gaze;            // after gaze wander, glances and life
    };

    // Static outlines, built once.
    static const Radii &unitRadii();
    static const Radii &eggRadii();
    static const Radii &hexagonRadii();
    static const Radii &playRadii();
    static const std::vector<QPointF> &blobPoints();
    static const QPainterPath &blobPath();
    static const QPainterPath &dropPath();

    static Pose defaultPose();
    static Pose pose(const QString &name, double time);

    static std::vector<QPointF> twoCircleHull(QPointF a, double ra, QPointF b, double rb);
    static QPainterPath smoothPath(const std::vector<QPointF> &points);
    static double radiusAt(const Radii &radii, double angle);
    static double hash01(qint64 n);
    static double wobble(double period, double seed, double t);
    static QPointF glance(double t);
    static std::array<EyeFrame, 2> eyeFrames(double yaw, double pitch, double roll, double split);
    static double blinkOpenness(int eye, double t);

    static Frame frame(QSizeF size, const QString &name, bool animated, double phase, QPointF tilt = {},
                       std::optional<double> changePhase = {});
    // Paints one frame into the painter's current coordinates, the canvas spanning (0, 0) to size.
    static void draw(QPainter &painter, QSizeF size, const QString &name, const QColor &color, bool animated,
                     bool cutEyes, double phase, QPointF tilt = {}, std::optional<double> changePhase = {});
    static void paint(QPainter &painter, const Frame &frame, QSizeF size, const QColor &color, bool cutEyes);

    static QColor ink();
    static QColor notificationBlue();

    // Builds the outline tables every frame reads, which the first frame of a process otherwise
    // pays for; safe on any thread.
    static void prepare();
};
