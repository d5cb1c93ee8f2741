// The mascot drawing: scale, body, eyes, blinks, cut eyes, and contact sheets of every name.

#include "mascot/bloub.h"
#include "mascot/botcharacter.h"
#include "support/testsupport.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

namespace {

const QStringList kAllNames = {"idle",  "thinking", "wink",  "wide",  "notify",  "egg",   "hexagon", "play",
                               "orbit", "burst",    "comet", "sleep", "exclaim", "alert", "swirl",   "circle"};

QImage render(const QString &name, QSizeF size, bool animated, bool cut, double phase, QPointF tilt = {},
              std::optional<double> change = {}, QColor color = QColor(62, 207, 142))
{
    QImage img(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    Bloub::draw(p, size, name, color, animated, cut, phase, tilt, change);
    return img;
}

QRect opaqueBounds(const QImage &img, int threshold = 8)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > threshold)
                r |= QRect(x, y, 1, 1);
    return r;
}

QPoint toPixel(const Bloub::Frame &f, QPointF unitPoint)
{
    const QPointF c = f.toCanvas.map(unitPoint);
    return {int(std::floor(c.x())), int(std::floor(c.y()))};
}

} // namespace

class TestMascotDraw : public QObject {
    Q_OBJECT
private slots:
    void scaleFollowsWidth();
    void defaultLookForOtherNames();
    void thinkingIsThreeDots();
    void stillFrameHasNoLife();
    void noEyesMeansNoWander_data();
    void noEyesMeansNoWander();
    void blinkAfterShapeChange_data();
    void blinkAfterShapeChange();
    void blinkWhileAnimated();
    void eyeFacingAwayIsSkipped();
    void cutEyesAreHoles();
    void eyesNeverShowOutsideBody_data();
    void eyesNeverShowOutsideBody();
    void notificationRing();
    void highDensityCanvas();
    void contactSheets();
};

void TestMascotDraw::scaleFollowsWidth()
{
    const Bloub::Frame f = Bloub::frame(QSizeF(60, 30), QStringLiteral("idle"), false, 1.0);
    const double s = 60 / 3.16;
    QCOMPARE(f.toCanvas.map(QPointF(0, 0)), QPointF(30, 15));
    QCOMPARE(f.toCanvas.map(QPointF(1, 0)), QPointF(30 + s, 15));
    QCOMPARE(f.toCanvas.map(QPointF(0, 1)), QPointF(30, 15 + s));
    const QRect b = opaqueBounds(render(QStringLiteral("idle"), QSizeF(60, 30), false, false, 1.0));
    const QRectF expected(30 - 0.9535 * s, 15 - 0.684 * s, (0.9535 + 0.9755) * s, (0.684 + 0.6111) * s);
    QVERIFY2(std::abs(b.left() - expected.left()) <= 1.5 && std::abs(b.right() + 1 - expected.right()) <= 1.5,
             qPrintable(QStringLiteral("%1..%2").arg(b.left()).arg(b.right())));
    QVERIFY(std::abs(b.top() - expected.top()) <= 1.5 && std::abs(b.bottom() + 1 - expected.bottom()) <= 1.5);
}

void TestMascotDraw::defaultLookForOtherNames()
{
    const QImage idle = render(QStringLiteral("idle"), QSizeF(64, 64), true, false, 12.3);
    for (const char *n : {"circle", "swirl", "", "Idle"})
        QCOMPARE(render(QString::fromLatin1(n), QSizeF(64, 64), true, false, 12.3), idle);
    const Bloub::Frame f = Bloub::frame(QSizeF(64, 64), QStringLiteral("idle"), true, 12.3);
    QVERIFY(f.blobBody);
    QCOMPARE(int(f.eyes.size()), 2);
    QVERIFY(f.marks.empty() && !f.notifDot);
}

void TestMascotDraw::thinkingIsThreeDots()
{
    // Radii all equal, yet drawn as a round dot (not the blob), with no eyes.
    const Bloub::Frame f = Bloub::frame(QSizeF(96, 96), QStringLiteral("thinking"), false, 0);
    QVERIFY(!f.blobBody);
    QVERIFY(f.eyes.empty());
    QCOMPARE(int(f.marks.size()), 2);
    const QRectF body = f.body.boundingRect();
    const double r = 0.165 * 1.25; // the middle dot is lit at the still time 1.1
    QVERIFY(std::abs(body.center().x() + 0.013) < 1e-3 && std::abs(body.center().y()) < 1e-3);
    QVERIFY(std::abs(body.width() / 2 - r) < 2e-3);
    // The side dots: left dark (opacity 0.55), right just starting.
    QCOMPARE(f.marks[0].opacity, 0.55);
    QVERIFY(f.marks[1].opacity > 0.55 && f.marks[1].opacity < 0.6);
    // In pixels: three separate blobs along the middle row.
    const QImage img = render(QStringLiteral("thinking"), QSizeF(96, 96), false, false, 0);
    int runs = 0;
    bool in = false;
    for (int x = 0; x < 96; ++x) {
        const bool on = qAlpha(img.pixel(x, 48)) > 64;
        if (on && !in)
            ++runs;
        in = on;
    }
    QCOMPARE(runs, 3);
}

void TestMascotDraw::stillFrameHasNoLife()
{
    // 1.481 s is the middle of the first blink, had the frame been animated.
    const Bloub::Frame f = Bloub::frame(QSizeF(64, 64), QStringLiteral("idle"), false, 1.481);
    QCOMPARE(f.drift, QPointF());
    QCOMPARE(f.breathing, 1.0);
    QCOMPARE(f.gaze, Bloub::defaultPose().gaze);
    QCOMPARE(int(f.eyes.size()), 2);
    for (const auto &e : f.eyes)
        QCOMPARE(e.openness, 1.0);
    // The phase does not matter at all.
    QCOMPARE(render(QStringLiteral("idle"), QSizeF(64, 64), false, false, 1.481),
             render(QStringLiteral("idle"), QSizeF(64, 64), false, false, 517.0));
    // Animated frames do live.
    const Bloub::Frame live = Bloub::frame(QSizeF(64, 64), QStringLiteral("idle"), true, 3.3);
    QVERIFY(live.drift != QPointF());
    QVERIFY(live.gaze != Bloub::defaultPose().gaze);
}

void TestMascotDraw::noEyesMeansNoWander_data()
{
    QTest::addColumn<QString>("name");
    for (const char *n : {"exclaim", "alert", "thinking", "sleep", "burst"})
        QTest::newRow(n) << QString::fromLatin1(n);
}

void TestMascotDraw::noEyesMeansNoWander()
{
    QFETCH(QString, name);
    const Bloub::Frame f = Bloub::frame(QSizeF(64, 64), name, true, 0.5, QPointF(0.3, 0.2));
    QVERIFY(f.eyes.empty());
    QCOMPARE(f.gaze, Bloub::pose(name, 0.5).gaze);
}

void TestMascotDraw::blinkAfterShapeChange_data()
{
    QTest::addColumn<double>("after");
    QTest::addColumn<double>("open");
    // The shape changed at 3.0 s, well away from any scheduled blink.
    QTest::newRow("before the change") << -0.05 << 1.0;
    QTest::newRow("at the change") << 0.0 << 1.0;
    QTest::newRow("closing") << 0.045 << 0.5;
    QTest::newRow("shut at 0.09") << 0.09 << 0.0;
    QTest::newRow("0.1") << 0.1 << 0.05 / 0.55;
    QTest::newRow("open at 0.2") << 0.2 << 1.0;
    QTest::newRow("over") << 0.3 << 1.0;
}

void TestMascotDraw::blinkAfterShapeChange()
{
    QFETCH(double, after);
    QFETCH(double, open);
    const double changed = 3.0;
    const Bloub::Frame f = Bloub::frame(QSizeF(64, 64), QStringLiteral("wink"), true, changed + after, {}, changed);
    QCOMPARE(int(f.eyes.size()), 2);
    for (const auto &e : f.eyes)
        QVERIFY2(std::abs(e.openness - open) < 1e-6, qPrintable(QString::number(e.openness)));
}

void TestMascotDraw::blinkWhileAnimated()
{
    const Bloub::Frame f = Bloub::frame(QSizeF(64, 64), QStringLiteral("idle"), true, 1.481);
    QCOMPARE(int(f.eyes.size()), 2);
    QCOMPARE(f.eyes[1].openness, 0.0); // the leading eye is shut
    QVERIFY(f.eyes[0].openness > 0.3 && f.eyes[0].openness < 0.5);
    // A shut eye keeps 6 % of its height.
    const Bloub::Frame open = Bloub::frame(QSizeF(64, 64), QStringLiteral("idle"), true, 1.2);
    const double shut = f.eyes[1].shape.boundingRect().height();
    const double full = open.eyes[1].shape.boundingRect().height();
    QVERIFY(shut < 0.3 * full);
}

void TestMascotDraw::eyeFacingAwayIsSkipped()
{
    const double phase = 3.0;
    const Bloub::Frame base = Bloub::frame(QSizeF(64, 64), QStringLiteral("idle"), true, phase);
    QCOMPARE(int(base.eyes.size()), 2);
    // Lean the face so that its direction points at the silhouette: the eye at +split turns away.
    const QPointF tilt((90 - base.gaze.yaw) / 50, 0);
    const Bloub::Frame f = Bloub::frame(QSizeF(64, 64), QStringLiteral("idle"), true, phase, tilt);
    QCOMPARE(int(f.eyes.size()), 1);
    QCOMPARE(f.eyes[0].index, 0);
    QVERIFY(f.eyes[0].opacity > 0 && f.eyes[0].opacity <= 1);
}

void TestMascotDraw::cutEyesAreHoles()
{
    const QSizeF size(96, 96);
    const Bloub::Frame f = Bloub::frame(size, QStringLiteral("idle"), false, 1.0);
    QCOMPARE(int(f.eyes.size()), 2);
    for (const auto &eye : f.eyes) {
        const QPoint c = toPixel(f, eye.shape.boundingRect().center());
        const QImage painted = render(QStringLiteral("idle"), size, false, false, 1.0);
        const QColor inkPx = painted.pixelColor(c);
        QCOMPARE(inkPx.alpha(), 255);
        QVERIFY(inkPx.red() < 20 && inkPx.green() < 20 && inkPx.blue() < 20);
        const QImage cut = render(QStringLiteral("idle"), size, false, true, 1.0);
        QCOMPARE(qAlpha(cut.pixel(c)), 0);
        // Over something already painted, the hole shows it instead of erasing it.
        QImage onRed(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        onRed.fill(QColor(200, 30, 30));
        {
            QPainter p(&onRed);
            Bloub::draw(p, size, QStringLiteral("idle"), QColor(62, 207, 142), false, true, 1.0);
        }
        QCOMPARE(onRed.pixelColor(c), QColor(200, 30, 30));
        // The body around the eye is still there.
        const QPoint body = toPixel(f, QPointF(0, 0.4));
        QCOMPARE(onRed.pixelColor(body), QColor(62, 207, 142));
    }
}

void TestMascotDraw::eyesNeverShowOutsideBody_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("phase");
    QTest::addColumn<QPointF>("tilt");
    QTest::newRow("idle") << "idle" << 3.0 << QPointF();
    QTest::newRow("idle leaning far right") << "idle" << 3.0 << QPointF(1.0, 0);
    QTest::newRow("idle leaning far left") << "idle" << 3.0 << QPointF(-1.6, 0.4);
    QTest::newRow("idle leaning up") << "idle" << 3.0 << QPointF(0, 1.2);
    QTest::newRow("wide") << "wide" << 7.0 << QPointF();
    QTest::newRow("wide leaning") << "wide" << 7.0 << QPointF(0.8, -0.6);
    QTest::newRow("egg leaning") << "egg" << 5.0 << QPointF(-0.9, 0.9);
    QTest::newRow("play leaning") << "play" << 0.5 << QPointF(1.1, 0.3);
    QTest::newRow("orbit turning") << "orbit" << 0.8 << QPointF();
    QTest::newRow("burst growing") << "burst" << 2.0 << QPointF();
    QTest::newRow("comet growing") << "comet" << 2.1 << QPointF(0.5, 0);
    QTest::newRow("notify ring") << "notify" << 0.2 << QPointF();
    QTest::newRow("notify leaning") << "notify" << 1.2 << QPointF(0.7, 0.7);
}

void TestMascotDraw::eyesNeverShowOutsideBody()
{
    // Wherever the eyes go, nothing of them shows outside the body.
    QFETCH(QString, name);
    QFETCH(double, phase);
    QFETCH(QPointF, tilt);
    const QSizeF size(96, 96);
    for (bool cut : {false, true}) {
        const QImage full = render(name, size, true, cut, phase, tilt);
        const Bloub::Frame f = Bloub::frame(size, name, true, phase, tilt);
        QImage body(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        body.fill(Qt::transparent);
        {
            QPainter p(&body);
            p.setRenderHint(QPainter::Antialiasing);
            p.setTransform(f.toCanvas);
            // Body painted twice (ink, then colour), as the mascot does.
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawPolygon(f.body);
            p.drawPolygon(f.body);
            for (const auto &m : f.marks)
                p.fillPath(m.path, Qt::black);
            if (f.notifDot)
                p.fillPath(*f.notifDot, Qt::black);
        }
        // Pixels the body does not touch at all stay empty; the body's own anti-aliased rim may
        // darken a little where an eye meets it, as a clipped fill does.
        int worst = 0;
        for (int y = 0; y < body.height(); ++y)
            for (int x = 0; x < body.width(); ++x)
                if (qAlpha(body.pixel(x, y)) == 0)
                    worst = std::max(worst, qAlpha(full.pixel(x, y)));
        QVERIFY2(worst <= 2, qPrintable(QStringLiteral("%1 (cut %2)").arg(worst).arg(cut)));
    }
}

void TestMascotDraw::notificationRing()
{
    // The ring around the dot belongs to the eye layer: clipped to the body, so on the blob body,
    // where the dot floats clear of the outline, nothing of it shows.
    const QSizeF size(192, 192);
    const Bloub::Frame f = Bloub::frame(size, QStringLiteral("notify"), false, 0);
    QVERIFY(f.notifDot);
    const auto ring = std::find_if(f.eyes.begin(), f.eyes.end(), [](const auto &e) { return e.ring; });
    QVERIFY(ring != f.eyes.end());
    QCOMPARE(ring->opacity, 1.0);
    const QPointF c(0.745374, -0.671138);
    const Bloub::Pose pose = Bloub::pose(QStringLiteral("notify"), BotCharacter::stillTimes(QStringLiteral("notify")));
    QVERIFY(std::abs(ring->shape.boundingRect().width() / 2 - (pose.notifR + 0.054)) < 1e-6);
    const QPointF outward = c / std::hypot(c.x(), c.y());
    const QPointF onRing = c + outward * (pose.notifR + 0.027);
    QVERIFY(!f.body.containsPoint(onRing, Qt::OddEvenFill));
    for (bool cut : {false, true}) {
        const QImage img = render(QStringLiteral("notify"), size, false, cut, 0);
        QVERIFY(qAlpha(img.pixel(toPixel(f, onRing))) < 16);
        QCOMPARE(img.pixelColor(toPixel(f, c)), QColor(36, 150, 232)); // the dot in notification blue
    }
}

void TestMascotDraw::highDensityCanvas()
{
    // A layer for cut eyes follows the painter's pixel density rather than blurring.
    QImage scaled(192, 192, QImage::Format_ARGB32_Premultiplied);
    scaled.fill(Qt::transparent);
    {
        QPainter p(&scaled);
        p.scale(2, 2);
        Bloub::draw(p, QSizeF(96, 96), QStringLiteral("notify"), QColor(232, 72, 63), false, true, 0);
    }
    QImage dense(192, 192, QImage::Format_ARGB32_Premultiplied);
    dense.setDevicePixelRatio(2);
    dense.fill(Qt::transparent);
    {
        QPainter p(&dense);
        Bloub::draw(p, QSizeF(96, 96), QStringLiteral("notify"), QColor(232, 72, 63), false, true, 0);
    }
    const QImage ref = render(QStringLiteral("notify"), QSizeF(192, 192), false, true, 0, {}, {}, QColor(232, 72, 63));
    int worstScaled = 0, worstDense = 0;
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 192; ++x) {
            worstScaled = std::max(worstScaled, std::abs(qAlpha(scaled.pixel(x, y)) - qAlpha(ref.pixel(x, y))));
            worstDense = std::max(worstDense, std::abs(qAlpha(dense.pixel(x, y)) - qAlpha(ref.pixel(x, y))));
        }
    QVERIFY2(worstScaled < 40 && worstDense < 40, qPrintable(QStringLiteral("%1 %2").arg(worstScaled).arg(worstDense)));
}

void TestMascotDraw::contactSheets()
{
    // Every name, still, still with cut eyes, and six animated moments, on light and dark.
    const QString dir = testsupport::artifactsDir();
    const QList<double> restMoments = {1.0, 1.46, 1.481, 5.0, 9.77, 30.0}; // includes blinks
    for (int side : {24, 96}) {
        const int cell = side + 12;
        const int label = 80;
        const int cols = 8;
        const int halfWidth = label + cols * cell;
        QImage sheet(2 * halfWidth, 20 + int(kAllNames.size()) * cell, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        p.setRenderHint(QPainter::Antialiasing);
        for (int half = 0; half < 2; ++half) {
            const bool dark = half == 1;
            const QRect area(half * halfWidth, 0, halfWidth, sheet.height());
            p.fillRect(area, dark ? QColor(30, 30, 32) : QColor(246, 245, 242));
            p.setPen(dark ? QColor(220, 220, 220) : QColor(40, 40, 40));
            QFont f = p.font();
            f.setPixelSize(10);
            p.setFont(f);
            const QStringList heads = {"still", "cut", "t0", "t1", "t2", "t3", "t4", "t5"};
            for (int c = 0; c < cols; ++c)
                p.drawText(QRect(area.left() + label + c * cell, 2, cell, 16), Qt::AlignCenter, heads[c]);
            for (int row = 0; row < kAllNames.size(); ++row) {
                const QString &name = kAllNames[row];
                const auto &pal = BotCharacter::botPalette();
                const QString colourName = QString::fromLatin1(pal[size_t(row) % pal.size()].name);
                const QColor colour = BotCharacter::displayColor(colourName, dark);
                const int y = 20 + row * cell;
                p.drawText(QRect(area.left() + 4, y, label - 6, cell), Qt::AlignVCenter | Qt::AlignLeft,
                           name + QLatin1Char('\n') + colourName);
                const double cycle = BotCharacter::cycleSeconds(name);
                for (int c = 0; c < cols; ++c) {
                    p.save();
                    p.translate(area.left() + label + c * cell + 6, y + 6);
                    if (c < 2) {
                        Bloub::draw(p, QSizeF(side, side), name, colour, false, c == 1, 1.0);
                    } else {
                        const double t = cycle < 1e8 ? (c - 2) * cycle / 6 : restMoments[c - 2];
                        Bloub::draw(p, QSizeF(side, side), name, colour, true, false, t);
                    }
                    p.restore();
                }
            }
        }
        p.end();
        const QString path = QDir(dir).filePath(QStringLiteral("mascot_sheet_%1.png").arg(side));
        QVERIFY(sheet.save(path));
        qInfo("contact sheet: %s", qPrintable(path));
    }
}

QTEST_MAIN(TestMascotDraw)
#include "tst_mascotdraw.moc"
