// The tray icon's frames and its label: which frame shows while bots work and when one stops,
// under reduce motion too, with a clock the test moves by hand; the seven frames' size; the needs
// count drawn over the cloud, whole at every size a tray asks for.

#include "quickask/trayicon.h"
#include "support/testsupport.h"

#include <QPainter>
#include <QtTest>

#include <map>

// Runs what is due when the test moves time on.
class ManualClock {
public:
    TrayLabel::Schedule schedule()
    {
        return [this](int ms, std::function<void()> fire) { m_due.emplace(m_now + ms, std::move(fire)); };
    }
    void advance(int ms)
    {
        const int until = m_now + ms;
        while (!m_due.empty() && m_due.begin()->first <= until) {
            auto it = m_due.begin();
            m_now = it->first;
            auto fire = std::move(it->second);
            m_due.erase(it);
            fire();
        }
        m_now = until;
    }
    size_t pending() const { return m_due.size(); }

private:
    int m_now = 0;
    std::multimap<int, std::function<void()>> m_due;
};

class TestTrayLabel : public QObject {
    Q_OBJECT
private slots:
    // The count in full, as the app icon's badge shows it; nothing without needs.
    void theCountsText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("below zero") << -3 << QString();
        QTest::newRow("one") << 1 << QStringLiteral("1");
        QTest::newRow("twelve") << 12 << QStringLiteral("12");
        QTest::newRow("a hundred") << 100 << QStringLiteral("100");
        QTest::newRow("150 uncapped") << 150 << QStringLiteral("150");
        QTest::newRow("123456 uncapped") << 123456 << QStringLiteral("123456");
    }
    void theCountsText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(TrayIcon::countText(count), text);
    }

    // Each count draws a picture of its own over the cloud; none leaves the cloud as it is.
    void theIconShowsTheCount()
    {
        const auto drawn = [](int count) {
            QImage image = TrayIcon::frames(Qt::black).front();
            QPainter p(&image);
            TrayIcon::paintCount(p, count);
            p.end();
            return image;
        };
        const QImage none = drawn(0);
        QCOMPARE(none, TrayIcon::frames(Qt::black).front());
        const QImage one = drawn(1), twelve = drawn(12), hundred = drawn(100);
        QVERIFY(one != none);
        QVERIFY(twelve != one);
        QVERIFY(hundred != twelve);
        QVERIFY(hundred != one);
        // More digits, a wider badge: it reaches further left along the top edge.
        const auto leftmostBlue = [](const QImage &img) {
            const int y = img.height() * 10 / 32; // the badge's middle row, five points down
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.alpha() > 200 && c.blue() > c.red() + 60)
                    return x;
            }
            return img.width();
        };
        QVERIFY(leftmostBlue(twelve) < leftmostBlue(one));
        QVERIFY(leftmostBlue(hundred) < leftmostBlue(twelve));
    }

    // Every digit of the count is drawn, inside the icon and on its badge, at the sizes trays
    // draw their icons at.
    void theWholeCountFitsTheIcon_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        for (const int width : {16, 22, 24, 32, 36}) {
            for (const int count : {1, 42, 100, 999, 1000, 12345, 99999, 1234567}) {
                const QByteArray row = QByteArray::number(count) + " at " + QByteArray::number(width) + " px";
                QTest::newRow(row.constData()) << width << count;
            }
        }
    }
    void theWholeCountFitsTheIcon()
    {
        QFETCH(int, width);
        QFETCH(int, count);
        const std::optional<TrayIcon::CountBadge> badge = TrayIcon::countBadge(count, width);
        QVERIFY(badge);
        QCOMPARE(badge->text, QString::number(count));
        QCOMPARE(TrayIcon::renderIcon(0, Qt::black, 1, count, width).size(), QSize(width, width));
        // Legible up to 99,999: never smaller than a quarter of the icon's width, nor squeezed
        // beyond recognition. More digits are still drawn whole, only smaller.
        if (count <= 99999) {
            QVERIFY2(badge->font.pixelSize() >= width / 4, qPrintable(QString::number(badge->font.pixelSize())));
            QVERIFY(badge->squeeze >= TrayIcon::minSqueeze && badge->squeeze <= 1);
        }

        // Drawn with room all round, nothing lands beyond the frame's edges, and no digit beyond the
        // badge (but for the edge pixels smoothing shades).
        const int margin = width;
        const QRect inside(margin, margin, width, qRound(width * 16 / 18.0));
        QImage canvas(QSize(width, width) + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        p.translate(margin, margin);
        TrayIcon::paintCount(p, count, width);
        p.end();
        QPainterPath capsule;
        capsule.addRoundedRect(badge->rect.translated(margin, margin), badge->radius, badge->radius);
        QPainterPathStroker fringe;
        fringe.setWidth(2);
        capsule = capsule.united(fringe.createStroke(capsule));
        int beyond = 0, off = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                if (qAlpha(canvas.pixel(x, y)) == 0)
                    continue;
                beyond += !inside.contains(x, y);
                off += !capsule.contains(QPointF(x + 0.5, y + 0.5));
            }
        }
        QCOMPARE(beyond, 0);
        QCOMPARE(off, 0);
    }

    // A sheet of the counts at each size, light and dark, to look at.
    void theCountsSheet()
    {
        const QList<int> counts{0, 7, 42, 999, 1000, 12345, 99999, 123456};
        const QList<int> widths{16, 22, 24, 32};
        const int zoom = 4, cell = 40;
        QImage sheet(QSize(cell * 2 * widths.size(), cell * counts.size()) * zoom, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(240, 240, 240));
        QPainter p(&sheet);
        p.fillRect(QRect(sheet.width() / 2, 0, sheet.width() / 2, sheet.height()), QColor(40, 40, 44));
        for (int row = 0; row < counts.size(); ++row) {
            for (int column = 0; column < 2 * widths.size(); ++column) {
                const bool dark = column >= widths.size();
                const QColor ink = dark ? QColor(252, 252, 252) : QColor(20, 19, 17);
                const QImage icon = TrayIcon::renderIcon(0, ink, 1, counts[row], widths[column % widths.size()]);
                p.drawImage(QPoint(column * cell + 4, row * cell + 4) * zoom, icon.scaled(icon.size() * zoom));
            }
        }
        p.end();
        QVERIFY(sheet.save(testsupport::artifactsDir() + QStringLiteral("/quickask-tray-counts.png")));
    }

    void theSevenFramesAre36By32()
    {
        const auto &frames = TrayIcon::frames(Qt::black);
        QCOMPARE(int(frames.size()), 7);
        for (const QImage &f : frames) {
            QCOMPARE(f.size(), QSize(36, 32));
            QCOMPARE(f.devicePixelRatio(), 2.0);
        }
        // The walk moves the dots, and the hop frame sits a point higher than frame 0.
        QVERIFY(frames[0] != frames[1]);
        QVERIFY(frames[0] != frames[6]);
        const auto topRow = [](const QImage &img) {
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (qAlpha(img.pixel(x, y)) > 60)
                        return y;
            return -1;
        };
        QCOMPARE(topRow(frames[6]), topRow(frames[0]) - 2);
        QCOMPARE(&TrayIcon::frames(Qt::black), &frames);
        const QRectF bounds = TrayIcon::cloudOutline().boundingRect();
        QVERIFY(qAbs(bounds.left() + 0.96) < 0.02 && qAbs(bounds.right() - 0.98) < 0.02);
        QVERIFY(qAbs(bounds.top() + 0.685) < 0.02 && qAbs(bounds.bottom() - 0.614) < 0.02);
    }

    void walksWhileWorkingAndRestsAtZero()
    {
        ManualClock clock;
        TrayLabel label(clock.schedule());
        QCOMPARE(label.frameIndex(), 0);
        QCOMPARE(clock.pending(), size_t(0)); // idle wakes nothing
        label.setWorking({"a"});
        QVERIFY(!label.hopping()); // starting to work is no hop
        QCOMPARE(label.frameIndex(), 0);
        QList<int> seen;
        for (int i = 0; i < 7; ++i) {
            clock.advance(TrayLabel::stepMs);
            seen << label.frameIndex();
        }
        QCOMPARE(seen, (QList<int>{1, 2, 3, 4, 5, 0, 1}));
        QCOMPARE(label.opacity(), 1.0);
        QCOMPARE(label.accessibleName(QStringLiteral("Vantrel")), QStringLiteral("Vantrel, working"));

        label.setWorking({});
        QVERIFY(label.hopping());
        QCOMPARE(label.frameIndex(), 6);
        clock.advance(TrayLabel::hopMs - 1);
        QCOMPARE(label.frameIndex(), 6);
        clock.advance(1);
        QVERIFY(!label.hopping());
        QCOMPARE(label.frameIndex(), 0);
        QCOMPARE(label.accessibleName(QStringLiteral("Vantrel")), QStringLiteral("Vantrel"));
        clock.advance(1000);
        QCOMPARE(label.frameIndex(), 0);
        QCOMPARE(clock.pending(), size_t(0));
    }

    void hops_data()
    {
        QTest::addColumn<QStringList>("from");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<bool>("hop");
        QTest::newRow("nothing to A") << QStringList{} << QStringList{"A"} << false;
        QTest::newRow("A to A and B") << QStringList{"A"} << QStringList{"A", "B"} << false;
        QTest::newRow("A and B to A") << QStringList{"A", "B"} << QStringList{"A"} << true;
        QTest::newRow("A to B") << QStringList{"A"} << QStringList{"B"} << true;
        QTest::newRow("A to nothing") << QStringList{"A"} << QStringList{} << true;
    }
    void hops()
    {
        QFETCH(QStringList, from);
        QFETCH(QStringList, to);
        QFETCH(bool, hop);
        ManualClock clock;
        TrayLabel label(clock.schedule());
        label.setWorking(QSet<QString>(from.begin(), from.end()));
        clock.advance(TrayLabel::hopMs); // any earlier hop is over
        label.setWorking(QSet<QString>(to.begin(), to.end()));
        QCOMPARE(label.hopping(), hop);
    }

    void reduceMotionHoldsStillAndDims()
    {
        ManualClock clock;
        TrayLabel label(clock.schedule());
        label.setReduceMotion(true);
        QCOMPARE(label.opacity(), 1.0);
        label.setWorking({"a"});
        clock.advance(TrayLabel::stepMs * 3);
        QCOMPARE(label.frameIndex(), 0);
        QCOMPARE(label.opacity(), 0.55);
        label.setWorking({});
        QVERIFY(label.hopping());
        QCOMPARE(label.frameIndex(), 0);
        QCOMPARE(label.opacity(), 0.55);
        clock.advance(TrayLabel::hopMs);
        QCOMPARE(label.opacity(), 1.0);
    }

    void theWalkRestartsFromZero()
    {
        ManualClock clock;
        TrayLabel label(clock.schedule());
        label.setWorking({"a"});
        clock.advance(TrayLabel::stepMs * 3);
        QCOMPARE(label.frameIndex(), 3);
        label.setReduceMotion(true);
        label.setReduceMotion(false);
        QCOMPARE(label.frameIndex(), 0);
        clock.advance(TrayLabel::stepMs);
        QCOMPARE(label.frameIndex(), 1);
    }
};

QTEST_MAIN(TestTrayLabel)
#include "tst_traylabel.moc"
