// The mascot view: colours by scheme, ring and shadow, still and reduce-motion frames, shape
// changes, the shared lean and shake, and the shared ticker stopping when nothing animates.

#include "mascot/bloub.h"
#include "mascot/botcharacter.h"
#include "mascot/mascotmotion.h"
#include "support/testsupport.h"
#include "ui/motion.h"
#include "ui/ticker.h"

#include <QAccessible>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

double g_now = 800000000.0; // the fake frame clock, seconds since 2001

double wrap(double s)
{
    double p = std::fmod(s, 900.0);
    return p < 0 ? p + 900 : p;
}

void setScheme(QWidget *w, bool dark)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, dark ? QColor(30, 30, 32) : QColor(246, 245, 242));
    w->setPalette(pal);
}

QImage renderWidget(QWidget *w)
{
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren); // no window background
    return img;
}

QImage renderBloub(QSize size, const QString &name, const QColor &colour, bool animated, bool cut, double phase,
                   QPointF tilt = {}, std::optional<double> change = {}, QPointF offset = {})
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.translate(offset);
    Bloub::draw(p, QSizeF(size), name, colour, animated, cut, phase, tilt, change);
    return img;
}

QPoint pixelOf(qreal side, QPointF unit)
{
    const double s = side / 3.16;
    return {int(std::floor(side / 2 + unit.x() * s)), int(std::floor(side / 2 + unit.y() * s))};
}

int inkPixels(const QImage &img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() > 200 && c.red() < 60 && c.green() < 60 && c.blue() < 60)
                ++n;
        }
    return n;
}

} // namespace

class TestBotCharacter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction();
    void reduceMotionShowsStillFrame();
    void usersCountAnimatedMascots();
    void tickerStopsWhenNothingAnimates();
    void tickerPacesVisibleMascots();
    void shapeChangeCrossFadesAndBlinks();
    void shapeChangeWhileNotAnimating();
    void schemeColours_data();
    void schemeColours();
    void flexibleUsesAreaWidth();
    void cutEyes();
    void sharedLeanAndShake();
    void phasesAreIndependent();
    void hiddenFromAccessibility();
    void paletteSheet();
};

void TestBotCharacter::initTestCase()
{
    Ticker::instance()->setClock([] { return g_now; });
}

void TestBotCharacter::init()
{
    Motion::instance()->setReduceMotion(false);
}

void TestBotCharacter::cleanup()
{
    Motion::instance()->setReduceMotion(false);
    MascotMotion::shared()->setTilt({});
    MascotMotion::shared()->setShakeAt(std::nullopt);
    QCOMPARE(Ticker::instance()->subscriberCount(), 0); // every test leaves nothing ticking
}

void TestBotCharacter::construction()
{
    BotCharacter m(QStringLiteral("idle"), QStringLiteral("vert"), 22, 10, false, false, false);
    QCOMPARE(m.size(), QSize(22, 22));
    QCOMPARE(m.sizeHint(), QSize(22, 22));
    QCOMPARE(m.shape(), QStringLiteral("idle"));
    QCOMPARE(m.colorName(), QStringLiteral("vert"));
    QCOMPARE(m.fps(), 10.0);
    QVERIFY(!m.isStill() && !m.cutsEyes() && !m.isFlexible());
    QVERIFY(!m.changedAt());
    QVERIFY(!m.isAnimating()); // not shown yet
}

void TestBotCharacter::reduceMotionShowsStillFrame()
{
    Motion::instance()->setReduceMotion(true);
    const int users = MascotMotion::shared()->users();
    QWidget window;
    setScheme(&window, true);
    auto *m = new BotCharacter(QStringLiteral("thinking"), QStringLiteral("bleu"), 48, 30, false, false, false,
                               &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(MascotMotion::shared()->users(), users);
    QVERIFY(!m->isAnimating());
    QVERIFY(!Ticker::instance()->isRunning());
    const QImage first = renderWidget(m);
    g_now += 0.7;
    QCOMPARE(renderWidget(m), first); // nothing moves
    // It is the still "thinking" frame: the middle dot lit.
    QCOMPARE(first, renderBloub(QSize(48, 48), QStringLiteral("thinking"), BotCharacter::color(QStringLiteral("bleu")),
                                false, false, 1.0));
    // Turning reduce motion off brings it to life.
    Motion::instance()->setReduceMotion(false);
    QVERIFY(m->isAnimating());
    QCOMPARE(MascotMotion::shared()->users(), users + 1);
    QVERIFY(Ticker::instance()->isRunning());
    Motion::instance()->setReduceMotion(true);
    QCOMPARE(MascotMotion::shared()->users(), users);
}

void TestBotCharacter::usersCountAnimatedMascots()
{
    const int users = MascotMotion::shared()->users();
    {
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        for (int i = 0; i < 3; ++i)
            layout->addWidget(
                new BotCharacter(QStringLiteral("idle"), QStringLiteral("rose"), 24, 10, false, false, false));
        // Still mascots never count.
        layout->addWidget(new BotCharacter(QStringLiteral("idle"), QStringLiteral("rose"), 24, 10, true, false, false));
        window.show();
        QCOMPARE(MascotMotion::shared()->users(), users + 3);
    }
    QCOMPARE(MascotMotion::shared()->users(), users);
    // Never below zero.
    while (MascotMotion::shared()->users() > 0)
        MascotMotion::shared()->removeUser();
    MascotMotion::shared()->removeUser();
    QCOMPARE(MascotMotion::shared()->users(), 0);
    for (int i = 0; i < users; ++i)
        MascotMotion::shared()->addUser();
}

void TestBotCharacter::tickerStopsWhenNothingAnimates()
{
    Ticker *ticker = Ticker::instance();
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *a = new BotCharacter(QStringLiteral("idle"), QStringLiteral("vert"), 24, 10, false, false, false);
    auto *b = new BotCharacter(QStringLiteral("thinking"), QStringLiteral("vert"), 48, 30, false, false, false);
    layout->addWidget(a);
    layout->addWidget(b);
    QVERIFY(!ticker->isRunning());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window)); // the clock starts once the window is on screen
    QVERIFY(ticker->isRunning());
    QCOMPARE(ticker->subscriberCount(), 2);
    QCOMPARE(ticker->intervalMs(), 33);

    // The last visible mascot going away stops the timer.
    b->hide();
    QVERIFY(ticker->isRunning());
    QCOMPARE(ticker->intervalMs(), 100);
    a->hide();
    QVERIFY(!ticker->isRunning());
    a->show();
    b->show();
    QVERIFY(ticker->isRunning());

    // So does hiding the window that holds them.
    window.hide();
    QVERIFY(!ticker->isRunning());
    QCOMPARE(ticker->subscriberCount(), 0);
    window.show();
    QVERIFY(ticker->isRunning());

    // And reduce motion, while they stay on screen.
    Motion::instance()->setReduceMotion(true);
    QVERIFY(!ticker->isRunning());
    QVERIFY(!a->isAnimating() && !b->isAnimating());
    Motion::instance()->setReduceMotion(false);
    QVERIFY(ticker->isRunning());

    // Destroying a shown mascot releases its subscription.
    delete b;
    QCOMPARE(ticker->subscriberCount(), 1);
    window.hide();
    QVERIFY(!ticker->isRunning());
}

void TestBotCharacter::tickerPacesVisibleMascots()
{
    QWidget window;
    auto *m = new BotCharacter(QStringLiteral("idle"), QStringLiteral("vert"), 24, 10, false, false, false, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(Ticker::instance()->isSubscribed(m));
    // A tick marks the mascot for repainting; the clock is fake, so drive it by hand.
    int paints = 0;
    struct Counter : QObject {
        int *n;
        explicit Counter(int *c) : n(c) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++*n;
            return false;
        }
    } counter(&paints);
    m->installEventFilter(&counter);
    QCoreApplication::processEvents();
    paints = 0;
    g_now += 1.0;
    Ticker::instance()->tick();
    QTRY_VERIFY(paints > 0);
    m->removeEventFilter(&counter);
}

void TestBotCharacter::shapeChangeCrossFadesAndBlinks()
{
    QWidget window;
    setScheme(&window, false);
    auto *m = new BotCharacter(QStringLiteral("idle"), QStringLiteral("rouge"), 96, 30, false, false, false, &window);
    window.show();
    // Pin the time so that no scheduled blink falls near the change.
    const double changeTime = g_now;
    m->setPhase(wrap(3.0 - changeTime));
    m->setShape(QStringLiteral("wink"));
    QVERIFY(m->changedAt());
    QCOMPARE(*m->changedAt(), changeTime);

    const QColor rouge = BotCharacter::color(QStringLiteral("rouge"));
    g_now = changeTime + 0.09; // eyes shut by the change blink
    const int shut = inkPixels(renderWidget(m));

    g_now = changeTime + 0.15; // half way: a mix of both drawings
    const QImage mid = renderWidget(m);
    QVERIFY(mid != renderBloub(QSize(96, 96), QStringLiteral("wink"), rouge, true, false, 3.15, {}, 3.0));
    QVERIFY(mid != renderBloub(QSize(96, 96), QStringLiteral("idle"), rouge, true, false, 3.15, {}, 3.0));

    g_now = changeTime + 0.25;
    const int open = inkPixels(renderWidget(m));
    QVERIFY2(shut * 3 < open, qPrintable(QStringLiteral("%1 vs %2").arg(shut).arg(open)));

    g_now = changeTime + 0.5; // the fade is over: only the new drawing, its blink done
    QCOMPARE(renderWidget(m), renderBloub(QSize(96, 96), QStringLiteral("wink"), rouge, true, false, 3.5, {}, 3.0));

    // "thinking" has no eyes to blink: it simply fades to the three dots.
    g_now = changeTime + 2;
    m->setShape(QStringLiteral("thinking"));
    g_now += 0.5;
    QCOMPARE(inkPixels(renderWidget(m)), 0);
}

void TestBotCharacter::shapeChangeWhileNotAnimating()
{
    // Hidden, still or under reduce motion: no blink, no fade, just the new drawing.
    BotCharacter hidden(QStringLiteral("idle"), QStringLiteral("vert"), 32, 10, false, false, false);
    hidden.setShape(QStringLiteral("wink"));
    QVERIFY(!hidden.changedAt());

    QWidget window;
    auto *still = new BotCharacter(QStringLiteral("idle"), QStringLiteral("vert"), 32, 10, true, false, false, &window);
    window.show();
    const QImage before = renderWidget(still);
    still->setShape(QStringLiteral("egg"));
    QVERIFY(!still->changedAt());
    QCOMPARE(renderWidget(still),
             renderBloub(QSize(32, 32), QStringLiteral("egg"),
                         BotCharacter::displayColor(QStringLiteral("vert"), still->isDarkScheme()), false, false, 1.0));
    QVERIFY(renderWidget(still) != before);
    still->setColorName(QStringLiteral("rouge"));
    QCOMPARE(renderWidget(still),
             renderBloub(QSize(32, 32), QStringLiteral("egg"),
                         BotCharacter::displayColor(QStringLiteral("rouge"), still->isDarkScheme()), false, false,
                         1.0));
}

void TestBotCharacter::schemeColours_data()
{
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("body");
    QTest::addColumn<bool>("ring");
    QTest::addColumn<bool>("shadow");
    QTest::newRow("encre dark") << "encre" << true << 0x4A4A52 << true << false;
    QTest::newRow("encre light") << "encre" << false << 0x0A0A0C << false << false;
    QTest::newRow("creme light") << "creme" << false << 0xE6E4E0 << false << true;
    QTest::newRow("creme dark") << "creme" << true << 0xF1EFE9 << false << false;
    QTest::newRow("unknown light") << "lilac" << false << 0xE6E4E0 << false << true;
    QTest::newRow("unknown dark") << "lilac" << true << 0xF1EFE9 << false << false;
    QTest::newRow("bleu light") << "bleu" << false << 0x3B93F0 << false << false;
}

void TestBotCharacter::schemeColours()
{
    QFETCH(QString, colour);
    QFETCH(bool, dark);
    QFETCH(int, body);
    QFETCH(bool, ring);
    QFETCH(bool, shadow);
    for (bool still : {true, false}) {
        QWidget window;
        setScheme(&window, dark);
        auto *m = new BotCharacter(QStringLiteral("idle"), colour, 64, 30, still, false, false, &window);
        window.show();
        QCOMPARE(m->isDarkScheme(), dark);
        const QImage img = renderWidget(m);
        const QColor px = img.pixelColor(pixelOf(64, QPointF(0, 0.4)));
        QCOMPARE(int(px.rgb() & 0xFFFFFF), body);
        // The ring runs along the inside edge of the frame, at 14 % white.
        const QColor top = img.pixelColor(32, 0);
        if (ring) {
            QVERIFY2(top.alpha() >= 25 && top.alpha() <= 45, qPrintable(QString::number(top.alpha())));
            QVERIFY(top.red() > 240 && top.green() > 240 && top.blue() > 240); // white
        } else {
            QCOMPARE(top.alpha(), 0);
        }
        // The soft shadow shows just under the flat base.
        const QPoint under = pixelOf(64, QPointF(0, 0.6111)) + QPoint(0, 3);
        const int shade = img.pixelColor(under).alpha();
        if (shadow)
            QVERIFY2(shade > 0 && shade < 30, qPrintable(QString::number(shade)));
        else
            QCOMPARE(shade, 0);
    }
}

void TestBotCharacter::flexibleUsesAreaWidth()
{
    QWidget window;
    auto *m = new BotCharacter(QStringLiteral("idle"), QStringLiteral("vert"), 20, 10, true, false, true, &window);
    m->setGeometry(0, 0, 120, 40);
    window.resize(120, 40);
    window.show();
    QCOMPARE(m->size(), QSize(120, 40));
    const QImage img = renderWidget(m);
    QCOMPARE(img,
             renderBloub(QSize(120, 40), QStringLiteral("idle"),
                         BotCharacter::displayColor(QStringLiteral("vert"), m->isDarkScheme()), false, false, 1.0));
    QRect bounds;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 8)
                bounds |= QRect(x, y, 1, 1);
    const double s = 120 / 3.16;
    QVERIFY(std::abs(bounds.width() - (0.9535 + 0.9755) * s) < 2.5);
    QVERIFY(std::abs(bounds.left() - (60 - 0.9535 * s)) < 1.5);
}

void TestBotCharacter::cutEyes()
{
    const Bloub::Frame still = Bloub::frame(QSizeF(96, 96), QStringLiteral("idle"), false, 1.0);
    const QPointF eye = still.toCanvas.map(still.eyes[0].shape.boundingRect().center());
    // A still mascot with cut eyes shows what is behind it through them.
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(200, 30, 30));
    window.setPalette(pal);
    window.resize(200, 100);
    auto *cut = new BotCharacter(QStringLiteral("idle"), QStringLiteral("vert"), 96, 30, true, true, false, &window);
    cut->move(0, 0);
    auto *animated = new BotCharacter(QStringLiteral("idle"), QStringLiteral("vert"), 96, 30, false, true, false,
                                      &window);
    animated->move(100, 0);
    window.show();
    animated->setPhase(wrap(3.0 - g_now)); // no blink
    const QImage shot = window.grab().toImage();
    QCOMPARE(shot.pixelColor(eye.toPoint()), QColor(200, 30, 30));
    // An animated one ignores the flag and paints its eyes dark.
    const Bloub::Frame live = Bloub::frame(QSizeF(96, 96), QStringLiteral("idle"), true, 3.0);
    const QPointF liveEye = live.toCanvas.map(live.eyes[0].shape.boundingRect().center()) + QPointF(100, 0);
    const QColor px = shot.pixelColor(liveEye.toPoint());
    QVERIFY2(px.red() < 40 && px.green() < 40, qPrintable(px.name()));
}

void TestBotCharacter::sharedLeanAndShake()
{
    QWidget window;
    setScheme(&window, false);
    auto *m = new BotCharacter(QStringLiteral("idle"), QStringLiteral("violet"), 64, 30, false, false, false, &window);
    window.show();
    m->setPhase(wrap(3.0 - g_now));
    const QColor violet = BotCharacter::color(QStringLiteral("violet"));

    // A lean moves the whole mascot and turns its face.
    MascotMotion::shared()->setTilt(QPointF(0.1, -0.05));
    QCOMPARE(renderWidget(m), renderBloub(QSize(64, 64), QStringLiteral("idle"), violet, true, false, 3.0,
                                          QPointF(0.1, -0.05), {}, QPointF(-0.18 * 64 * 0.1, 0.18 * 64 * 0.05)));
    MascotMotion::shared()->setTilt({});

    // A shake shows the wide eyes for 1.2 s, a shake stamped in the future included.
    MascotMotion::shared()->setShakeAt(g_now - 1.0);
    QCOMPARE(renderWidget(m), renderBloub(QSize(64, 64), QStringLiteral("wide"), violet, true, false, 3.0));
    MascotMotion::shared()->setShakeAt(g_now + 5);
    QCOMPARE(renderWidget(m), renderBloub(QSize(64, 64), QStringLiteral("wide"), violet, true, false, 3.0));
    MascotMotion::shared()->setShakeAt(g_now - 1.3);
    QCOMPARE(renderWidget(m), renderBloub(QSize(64, 64), QStringLiteral("idle"), violet, true, false, 3.0));

    // Under reduce motion neither applies.
    MascotMotion::shared()->setShakeAt(g_now);
    MascotMotion::shared()->setTilt(QPointF(0.2, 0.2));
    Motion::instance()->setReduceMotion(true);
    QCOMPARE(renderWidget(m), renderBloub(QSize(64, 64), QStringLiteral("idle"), violet, false, false, 1.0));
}

void TestBotCharacter::phasesAreIndependent()
{
    BotCharacter a(QStringLiteral("idle"), QStringLiteral("vert"), 24, 10, false, false, false);
    BotCharacter b(QStringLiteral("idle"), QStringLiteral("vert"), 24, 10, false, false, false);
    QVERIFY(a.phase() >= 0 && a.phase() < 900);
    QVERIFY(b.phase() >= 0 && b.phase() < 900);
    QVERIFY(a.phase() != b.phase());
    a.setPhase(-1);
    QCOMPARE(a.phase(), 899.0);
    a.setPhase(qQNaN());
    QCOMPARE(a.phase(), 0.0);
}

void TestBotCharacter::hiddenFromAccessibility()
{
    BotCharacter m(QStringLiteral("idle"), QStringLiteral("vert"), 24, 10, false, false, false);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&m);
    QVERIFY(iface);
    QVERIFY(iface->state().invisible);
}

void TestBotCharacter::paletteSheet()
{
    // Every bot colour as the view draws it (body colour, ring, shadow) on light and dark.
    const auto &pal = BotCharacter::botPalette();
    QList<QImage> rows;
    for (int side : {24, 64}) {
        for (bool dark : {false, true}) {
            QWidget window;
            window.setAutoFillBackground(true);
            setScheme(&window, dark);
            auto *layout = new QHBoxLayout(&window);
            layout->setContentsMargins(8, 8, 8, 8);
            layout->setSpacing(8);
            for (const auto &entry : pal)
                layout->addWidget(new BotCharacter(QStringLiteral("idle"), QString::fromLatin1(entry.name), side, 30,
                                                   true, false, false));
            layout->addWidget(
                new BotCharacter(QStringLiteral("wink"), QStringLiteral("encre"), side, 30, true, true, false));
            window.show();
            rows << window.grab().toImage();
        }
    }
    int w = 0, h = 0;
    for (const QImage &r : rows) {
        w = std::max(w, r.width());
        h += r.height();
    }
    QImage sheet(w, h, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    int y = 0;
    for (const QImage &r : rows) {
        p.drawImage(0, y, r);
        y += r.height();
    }
    p.end();
    const QString path = QDir(testsupport::artifactsDir()).filePath(QStringLiteral("mascot_palette.png"));
    QVERIFY(sheet.save(path));
    qInfo("palette sheet: %s", qPrintable(path));
}

QTEST_MAIN(TestBotCharacter)
#include "tst_botcharacter.moc"
