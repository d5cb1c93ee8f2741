// Glass over text: what lies beneath a floating surface is blurred until it no longer reads, on
// either theme side and for each look that floats over text, while the glass's own text stays
// sharp; where the picture cannot be read back, the glass is opaque enough instead. Leaves
// glass-over-text-light.png and -dark.png among the artefacts.

#include "support/testsupport.h"
#include "ui/glass.h"
#include "ui/theme.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPicture>
#include <QPainterPath>
#include <QtTest>

#include <cmath>

namespace {

// Lines of text over the whole of it, as a chat's list is.
class TextPage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::background());
        p.setPen(Theme::ink());
        for (int y = 14; y < height(); y += 18)
            p.drawText(8, y,
                       QStringLiteral("Here is a quick take on what is left before launch: nothing is blocked, "
                                      "one item needs an owner, and the update goes out today."));
    }
};

// A surface of glass with a line of its own text.
class GlassCard : public QWidget {
public:
    // `recorded`: painted through a recording, which cannot read back what lies beneath.
    GlassCard(const ui::GlassLook &look, bool recorded, const QString &text, QWidget *parent)
        : QWidget(parent), m_look(look), m_recorded(recorded)
    {
        auto *label = new QLabel(text, this);
        label->move(16, 10);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::ink());
        label->setPalette(palette);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_recorded) {
            QPainter p(this);
            ui::paintGlass(p, QRectF(rect()), 18, m_look);
            return;
        }
        QPicture picture;
        QPainter recorder(&picture);
        ui::paintGlass(recorder, QRectF(rect()), 18, m_look);
        recorder.end();
        QPainter p(this);
        picture.play(&p);
    }

private:
    ui::GlassLook m_look;
    bool m_recorded;
};

double luminance(QRgb c)
{
    return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
}

// How much text shows in `area`: the spread of brightness along each row, averaged over the rows
// (a gradient from top to bottom, like the glass's sheen, does not count).
double textContrast(const QImage &image, const QRect &area)
{
    double total = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        double sum = 0, squares = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            const double l = luminance(image.pixel(x, y));
            sum += l;
            squares += l * l;
        }
        const double n = area.width();
        total += std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
    }
    return total / area.height();
}

const QRect glassPlace(40, 60, 520, 150);

} // namespace

class TestGlass : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { Theme::applyAppearance(QStringLiteral("light")); }

    void textBeneathDoesNotReadThrough_data()
    {
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("look");
        QTest::addColumn<bool>("recorded");
        for (const QString &side : {QStringLiteral("light"), QStringLiteral("dark")}) {
            for (const QString &look : {QStringLiteral("panel"), QStringLiteral("bar"), QStringLiteral("dense")})
                QTest::addRow("%s %s", qPrintable(look), qPrintable(side)) << side << look << false;
            // Nothing beneath can be read back: opaque glass instead.
            QTest::addRow("recorded %s", qPrintable(side)) << side << QStringLiteral("panel") << true;
        }
    }

    void textBeneathDoesNotReadThrough()
    {
        QFETCH(QString, side);
        QFETCH(QString, look);
        QFETCH(bool, recorded);
        Theme::applyAppearance(side);
        const ui::GlassLook glassLook = look == QLatin1String("bar")     ? ui::GlassLook::bar()
                                        : look == QLatin1String("dense") ? ui::GlassLook::dense()
                                                                         : ui::GlassLook::panel();
        TextPage page;
        page.resize(600, 280);
        auto *card = new GlassCard(glassLook, recorded, QStringLiteral("The glass's own words"), &page);
        card->setGeometry(glassPlace);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QImage image = page.grab().toImage();

        // Below the card's own line, away from its edges, against the same rows outside it.
        const QRect inside(glassPlace.left() + 24, glassPlace.top() + 50, glassPlace.width() - 48, 80);
        const QRect outside(inside.left(), glassPlace.bottom() + 12, inside.width(), 40);
        const double bare = textContrast(image, outside);
        const double covered = textContrast(image, inside);
        QVERIFY2(bare > 20, qPrintable(QString::number(bare)));
        QVERIFY2(covered < bare * 0.05, qPrintable(QStringLiteral("%1 of %2").arg(covered).arg(bare)));
        // Its own text is as sharp as the page's.
        const QRect own(glassPlace.left() + 16, glassPlace.top() + 10, 120, 16);
        QVERIFY2(textContrast(image, own) > bare * 0.5, qPrintable(QString::number(textContrast(image, own))));
    }

    // What a user sees: the looks that float over a chat, on both sides.
    void screenshots()
    {
        for (const QString &side : {QStringLiteral("light"), QStringLiteral("dark")}) {
            Theme::applyAppearance(side);
            TextPage page;
            page.resize(900, 300);
            auto *panel = new GlassCard(ui::GlassLook::panel(), false, QStringLiteral("A floating card"), &page);
            panel->setGeometry(30, 40, 260, 120);
            auto *dense = new GlassCard(ui::GlassLook::dense(), false, QStringLiteral("Room details"), &page);
            dense->setGeometry(320, 30, 260, 150);
            auto *bar = new GlassCard(ui::GlassLook::bar(), false, QStringLiteral("Message Quill"), &page);
            bar->setGeometry(30, 220, 840, 48);
            auto *faded = new GlassCard(ui::GlassLook::panel(), true, QStringLiteral("Opaque where unreadable"), &page);
            faded->setGeometry(610, 40, 260, 120);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            const QString path =
                QDir(testsupport::artifactsDir()).filePath(QStringLiteral("glass-over-text-%1.png").arg(side));
            QVERIFY(page.grab().save(path));
        }
    }
};

QTEST_MAIN(TestGlass)
#include "tst_glass.moc"
