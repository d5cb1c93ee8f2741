#include "platform/appearancefake.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using Side = Theme::Side;
using Role = Theme::Role;
using Scheme = Appearance::ColorScheme;

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void colors_data();
    void colors();
    void accessorsFollowSide();
    void applyAppearance_data();
    void applyAppearance();
    void defaultFollowsDesktop();
    void switchRepaintsWithoutRestart();
    void desktopSchemeChangeUnderFixedTheme();
    void paletteFollowsSide();
    void reduceMotionReachesMotionSwitch();
    void desktopGoneFallsBackToLight();
    void monoFallsBackToSystemFixedFont();
    void mixOklab_data();
    void mixOklab();

private:
    FakeAppearance *m_desktop = nullptr;
};

void TestTheme::init()
{
    m_desktop = new FakeAppearance(this);
    Theme::instance()->setDesktop(m_desktop);
    Theme::applyAppearance(QStringLiteral("system"));
}

void TestTheme::cleanup()
{
    Theme::instance()->setDesktop(nullptr);
    delete m_desktop;
    m_desktop = nullptr;
    Theme::applyAppearance(QStringLiteral("system"));
    Motion::instance()->setReduceMotion(false);
}

void TestTheme::colors_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<Side>("side");
    QTest::addColumn<QColor>("expected");
    auto row = [](const char *name, Role role, QColor light, QColor dark) {
        QTest::addRow("%s light", name) << role << Side::Light << light;
        QTest::addRow("%s dark", name) << role << Side::Dark << dark;
    };
    row("background", Role::background, QColor(0xFF, 0xFF, 0xFF), QColor(0x13, 0x12, 0x11));
    row("ink", Role::ink, QColor(0x14, 0x13, 0x11), QColor(0xFC, 0xFC, 0xFC));
    row("muted", Role::muted, QColor(0x6B, 0x6B, 0x6B), QColor(0x85, 0x85, 0x85));
    row("card", Role::card, QColor(0xFA, 0xFA, 0xF9), QColor(0x1A, 0x19, 0x18));
    row("fill", Role::fill, QColor(0xF2, 0xF1, 0xEF), QColor(0x20, 0x1F, 0x1D));
    row("sidebar", Role::sidebar, QColor(0xF6, 0xF5, 0xF4), QColor(0x18, 0x17, 0x16));
    row("hover", Role::hover, QColor(0xEC, 0xEB, 0xE9), QColor(0x26, 0x25, 0x23));
    row("accent", Role::accent, QColor(0x7A, 0xA2, 0xF7), QColor(0x7A, 0xA2, 0xF7));
    row("danger", Role::danger, QColor(0xF0, 0x65, 0x5A), QColor(0xF0, 0x65, 0x5A));
    QColor hairLight(20, 19, 17), hairDark(252, 252, 252), lineLight(20, 19, 17), lineDark(252, 252, 252);
    hairLight.setAlphaF(0.06f);
    hairDark.setAlphaF(0.06f);
    lineLight.setAlphaF(0.1f);
    lineDark.setAlphaF(0.1f);
    row("hairline", Role::hairline, hairLight, hairDark);
    row("line", Role::line, lineLight, lineDark);
}

void TestTheme::colors()
{
    QFETCH(Role, role);
    QFETCH(Side, side);
    QFETCH(QColor, expected);
    const QColor c = Theme::color(role, side);
    QCOMPARE(c.spec(), QColor::Rgb);
    QCOMPARE(c.red(), expected.red());
    QCOMPARE(c.green(), expected.green());
    QCOMPARE(c.blue(), expected.blue());
    QCOMPARE(c.alpha(), expected.alpha());
}

void TestTheme::accessorsFollowSide()
{
    Theme::applyAppearance(QStringLiteral("dark"));
    QCOMPARE(Theme::line(), Theme::color(Role::line, Side::Dark));
    QCOMPARE(Theme::line().rgb() & 0xFFFFFF, QColor(252, 252, 252).rgb() & 0xFFFFFF);
    QCOMPARE(Theme::background(), QColor(19, 18, 17));
    Theme::applyAppearance(QStringLiteral("light"));
    QCOMPARE(Theme::line(), Theme::color(Role::line, Side::Light));
    QCOMPARE(Theme::background(), QColor(255, 255, 255));
    QCOMPARE(Theme::ink(), QColor(20, 19, 17));
}

void TestTheme::applyAppearance_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<Scheme>("desktop");
    QTest::addColumn<Side>("expected");
    QTest::newRow("system, desktop dark") << "system" << Scheme::Dark << Side::Dark;
    QTest::newRow("system, desktop light") << "system" << Scheme::Light << Side::Light;
    QTest::newRow("system, no preference") << "system" << Scheme::NoPreference << Side::Light;
    QTest::newRow("dark, desktop light") << "dark" << Scheme::Light << Side::Dark;
    QTest::newRow("light, desktop dark") << "light" << Scheme::Dark << Side::Light;
    QTest::newRow("Dark is light") << "Dark" << Scheme::Dark << Side::Light;
    QTest::newRow("SYSTEM is light") << "SYSTEM" << Scheme::Dark << Side::Light;
    QTest::newRow("empty is light") << "" << Scheme::Dark << Side::Light;
    QTest::newRow("other is light") << "sepia" << Scheme::Dark << Side::Light;
    QTest::newRow("padded dark is light") << " dark" << Scheme::Dark << Side::Light;
}

void TestTheme::applyAppearance()
{
    QFETCH(QString, theme);
    QFETCH(Scheme, desktop);
    QFETCH(Side, expected);
    m_desktop->setColorScheme(desktop);
    Theme::applyAppearance(theme);
    QCOMPARE(Theme::side(), expected);
    QCOMPARE(Theme::preference(), theme);
    QCOMPARE(Theme::background(), Theme::color(Role::background, expected));
}

void TestTheme::defaultFollowsDesktop()
{
    // With no saved value the caller passes "system", which is also where the theme starts.
    m_desktop->setColorScheme(Scheme::Dark);
    QCOMPARE(Theme::side(), Side::Dark);
    m_desktop->setColorScheme(Scheme::Light);
    QCOMPARE(Theme::side(), Side::Light);
}

void TestTheme::switchRepaintsWithoutRestart()
{
    m_desktop->setColorScheme(Scheme::Light);
    Theme::applyAppearance(QStringLiteral("dark"));
    QWidget w;
    w.resize(40, 40);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.palette().color(QPalette::Window), Theme::color(Role::background, Side::Dark));

    QSignalSpy spy(Theme::instance(), &Theme::sideChanged);
    Theme::instance()->setThemePreference(QStringLiteral("system"));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<Side>(), Side::Light);
    QTRY_COMPARE(w.palette().color(QPalette::Window), Theme::color(Role::background, Side::Light));
    QCOMPARE(w.grab().toImage().pixelColor(20, 20), QColor(255, 255, 255));

    // Applying the same side again is quiet.
    Theme::applyAppearance(QStringLiteral("light"));
    QCOMPARE(spy.size(), 1);
}

void TestTheme::desktopSchemeChangeUnderFixedTheme()
{
    Theme::applyAppearance(QStringLiteral("light"));
    QSignalSpy spy(Theme::instance(), &Theme::sideChanged);
    m_desktop->setColorScheme(Scheme::Dark);
    QCOMPARE(Theme::side(), Side::Light);
    QCOMPARE(spy.size(), 0);
    Theme::applyAppearance(QStringLiteral("system"));
    QCOMPARE(Theme::side(), Side::Dark);
    QCOMPARE(spy.size(), 1);
}

void TestTheme::paletteFollowsSide()
{
    Theme::applyAppearance(QStringLiteral("dark"));
    const QPalette p = QApplication::palette();
    QCOMPARE(p.color(QPalette::Window), Theme::color(Role::background, Side::Dark));
    QCOMPARE(p.color(QPalette::WindowText), Theme::color(Role::ink, Side::Dark));
    QCOMPARE(p.color(QPalette::PlaceholderText), Theme::color(Role::muted, Side::Dark));
    QCOMPARE(p.color(QPalette::Link), Theme::color(Role::accent, Side::Dark));
    Theme::applyAppearance(QStringLiteral("light"));
    QCOMPARE(QApplication::palette().color(QPalette::Text), Theme::color(Role::ink, Side::Light));
}

void TestTheme::reduceMotionReachesMotionSwitch()
{
    QCOMPARE(Motion::instance()->reduceMotion(), false);
    m_desktop->setReduceMotion(true);
    QCOMPARE(Motion::instance()->reduceMotion(), true);
    m_desktop->setReduceMotion(false);
    QCOMPARE(Motion::instance()->reduceMotion(), false);

    // A desktop that already asks for it when it is handed over applies at once.
    FakeAppearance other;
    other.setReduceMotion(true);
    Theme::instance()->setDesktop(&other);
    QCOMPARE(Motion::instance()->reduceMotion(), true);
    QCOMPARE(other.count(QStringLiteral("start")), 0); // the owner starts it, not the theme
    // Handing back the first one takes its setting; the old source no longer reaches the switch.
    Theme::instance()->setDesktop(m_desktop);
    QCOMPARE(Motion::instance()->reduceMotion(), false);
    other.setReduceMotion(false);
    other.setReduceMotion(true);
    QCOMPARE(Motion::instance()->reduceMotion(), false);
}

void TestTheme::desktopGoneFallsBackToLight()
{
    m_desktop->setColorScheme(Scheme::Dark);
    QCOMPARE(Theme::side(), Side::Dark);
    // The source goes away without being handed back: the theme notices and turns light.
    delete m_desktop;
    m_desktop = nullptr;
    QTRY_COMPARE(Theme::side(), Side::Light);
}

void TestTheme::monoFallsBackToSystemFixedFont()
{
    if (QFontDatabase::families().contains(QStringLiteral("Geist Mono")))
        QSKIP("Geist Mono is installed here");
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const auto &[size, weight] :
         {std::pair{12.0, QFont::Normal}, std::pair{10.0, QFont::Normal}, std::pair{12.0, QFont::Bold}}) {
        const QFont f = Theme::mono(size, weight);
        QCOMPARE(f.family(), system.family());
        QCOMPARE(f.pixelSize(), int(size));
        QCOMPARE(f.weight(), weight);
    }
}

// Known mixes: Oklab's middle grey, the familiar purple between red and blue, and the fill a shade
// towards the ink on each side (a straight mix of the bytes would give 215 and 58).
void TestTheme::mixOklab_data()
{
    QTest::addColumn<QColor>("from");
    QTest::addColumn<QColor>("to");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("white to black, half") << QColor(255, 255, 255) << QColor(0, 0, 0) << 0.5 << QColor(99, 99, 99);
    QTest::newRow("red to blue, half") << QColor(255, 0, 0) << QColor(0, 0, 255) << 0.5 << QColor(140, 83, 162);
    QTest::newRow("nothing of the second") << QColor(240, 101, 90) << QColor(20, 19, 17) << 0.0 << QColor(240, 101, 90);
    QTest::newRow("all of the second") << QColor(240, 101, 90) << QColor(20, 19, 17) << 1.0 << QColor(20, 19, 17);
    QTest::newRow("light fill towards ink") << Theme::color(Role::fill, Side::Light)
                                            << Theme::color(Role::ink, Side::Light) << 0.12 << QColor(212, 211, 209);
    QTest::newRow("dark fill towards ink")
        << Theme::color(Role::fill, Side::Dark) << Theme::color(Role::ink, Side::Dark) << 0.12 << QColor(54, 53, 51);
}

void TestTheme::mixOklab()
{
    QFETCH(QColor, from);
    QFETCH(QColor, to);
    QFETCH(double, fraction);
    QFETCH(QColor, expected);
    const QColor mixed = Theme::mixOklab(from, to, fraction);
    const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    QVERIFY2(near(mixed.red(), expected.red()) && near(mixed.green(), expected.green())
                 && near(mixed.blue(), expected.blue()),
             qPrintable(mixed.name() + QStringLiteral(" for ") + expected.name()));
    QCOMPARE(mixed.alphaF(), 1.0f);
}

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
