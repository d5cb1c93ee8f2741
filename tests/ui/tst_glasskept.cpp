// Kept glass looks like the glass drawn each time: for either theme side, at either
// pixel density, after a switch of side, and where it has to fall back to drawing.

#include "ui/glass.h"
#include "ui/theme.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

namespace {

QPainterPath circle()
{
    QPainterPath path;
    path.addEllipse(QRectF(0.5, 0.5, 35, 34));
    return path;
}

QPainterPath capsule()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, 73, 29), 14.5, 14.5);
    return path;
}

QImage paint(bool kept, const QPainterPath &shape, qreal dpr, QPointF offset, qreal opacity)
{
    QImage image(QSize(90, 50) * int(dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Theme::sidebar());
    QPainter p(&image);
    p.translate(offset);
    p.setOpacity(opacity);
    if (kept)
        ui::paintGlassKept(p, shape, ui::GlassLook::lifted());
    else
        ui::paintGlass(p, shape, ui::GlassLook::lifted());
    return image;
}

// The largest difference of any channel of any pixel.
int difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 255;
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb u = a.pixel(x, y), v = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                             std::abs(qBlue(u) - qBlue(v)), std::abs(qAlpha(u) - qAlpha(v))});
        }
    }
    return most;
}

// Threads of this process now.
int threads()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

} // namespace

class TestGlassKept : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { Theme::applyAppearance(QStringLiteral("light")); }

    // Kept glass is drawn a few rows at a time: however large, no fill of it is big enough to
    // start the painting threads. Drawn whole, the same glass starts them (where there are any).
    // First: the threads, once started, stay a while.
    void keptGlassStartsNoPaintingThreads()
    {
        QPainterPath large;
        large.addRoundedRect(QRectF(0.5, 0.5, 400, 300), 40, 40);
        const int before = threads();
        QImage image(QSize(420, 320), QImage::Format_ARGB32_Premultiplied);
        image.fill(Theme::sidebar());
        {
            QPainter p(&image);
            ui::paintGlassKept(p, large, ui::GlassLook::lifted());
        }
        QCOMPARE(threads(), before);
        {
            QPainter p(&image);
            ui::paintGlass(p, large, ui::GlassLook::lifted());
        }
        if (threads() == before)
            QSKIP("the raster engine painted the whole glass on this thread too");
    }

    void keptLooksDrawn_data()
    {
        QTest::addColumn<QString>("side");
        QTest::addColumn<QPainterPath>("shape");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<qreal>("opacity");
        // Copied: composited once more, so within a few steps of a channel.
        QTest::addColumn<int>("tolerance");
        for (const QString &side : {QStringLiteral("light"), QStringLiteral("dark")}) {
            for (qreal dpr : {1.0, 2.0}) {
                const QByteArray tag = side.toLatin1() + " @" + QByteArray::number(dpr) + "x";
                QTest::newRow(tag + " circle") << side << circle() << dpr << QPointF(3, 4) << 1.0 << 3;
                QTest::newRow(tag + " capsule") << side << capsule() << dpr << QPointF(12, 12) << 1.0 << 3;
            }
        }
        // Drawn: a fade over the whole glass, or a place between pixels, is not what was kept.
        QTest::newRow("faded") << QStringLiteral("light") << circle() << 1.0 << QPointF(3, 4) << 0.5 << 0;
        QTest::newRow("between pixels") << QStringLiteral("dark") << capsule() << 1.0 << QPointF(3.5, 4) << 1.0 << 0;
    }

    void keptLooksDrawn()
    {
        QFETCH(QString, side);
        QFETCH(QPainterPath, shape);
        QFETCH(qreal, dpr);
        QFETCH(QPointF, offset);
        QFETCH(qreal, opacity);
        QFETCH(int, tolerance);
        Theme::applyAppearance(side);
        const QImage drawn = paint(false, shape, dpr, offset, opacity);
        // The first time draws the picture, the second copies the kept one.
        QVERIFY(difference(paint(true, shape, dpr, offset, opacity), drawn) <= tolerance);
        QVERIFY(difference(paint(true, shape, dpr, offset, opacity), drawn) <= tolerance);
    }

    void followsTheThemeSide()
    {
        Theme::applyAppearance(QStringLiteral("light"));
        paint(true, circle(), 1, QPointF(3, 4), 1);
        // The light glass is kept now; on the dark side the dark one is drawn.
        Theme::applyAppearance(QStringLiteral("dark"));
        const QImage dark = paint(true, circle(), 1, QPointF(3, 4), 1);
        QVERIFY(difference(dark, paint(false, circle(), 1, QPointF(3, 4), 1)) <= 3);
    }
};

QTEST_MAIN(TestGlassKept)
#include "tst_glasskept.moc"
