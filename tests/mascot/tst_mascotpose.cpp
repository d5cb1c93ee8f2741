// The mascot's numeric rules: colours and name fallbacks, the blink schedule, the hash, the
// glances, the outlines and each pose's values at given instants.

#include "mascot/bloub.h"
#include "mascot/botcharacter.h"

#include <QtTest>

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

bool near(double a, double b, double eps)
{
    return std::abs(a - b) <= eps;
}

const Bloub::Radii &table(const QString &name)
{
    if (name == QLatin1String("egg"))
        return Bloub::eggRadii();
    if (name == QLatin1String("hexagon"))
        return Bloub::hexagonRadii();
    return Bloub::playRadii();
}

// Fields of a pose by name, so one table can state them all.
double poseValue(const Bloub::Pose &p, const QString &field)
{
    if (field == QLatin1String("radius"))
        return p.radii[0];
    if (field == QLatin1String("cx"))
        return p.cx;
    if (field == QLatin1String("cy"))
        return p.cy;
    if (field == QLatin1String("rot"))
        return p.rot;
    if (field == QLatin1String("eyeAlpha"))
        return p.eyeAlpha;
    if (field == QLatin1String("notifR"))
        return p.notifR;
    if (field == QLatin1String("yaw"))
        return p.gaze.yaw;
    if (field == QLatin1String("pitch"))
        return p.gaze.pitch;
    if (field == QLatin1String("roll"))
        return p.gaze.roll;
    if (field == QLatin1String("split"))
        return p.split;
    if (field == QLatin1String("eye0w"))
        return p.eyes[0].width();
    if (field == QLatin1String("eye0h"))
        return p.eyes[0].height();
    if (field == QLatin1String("eye1w"))
        return p.eyes[1].width();
    if (field == QLatin1String("eye1h"))
        return p.eyes[1].height();
    // Thinking: how lit each dot is, read back from its size and opacity.
    if (field == QLatin1String("p0"))
        return (p.bits.at(0).opacity - 0.55) / 0.45;
    if (field == QLatin1String("p1"))
        return (p.radii[0] / 0.165 - 1) / 0.25;
    if (field == QLatin1String("p2"))
        return (p.bits.at(1).opacity - 0.55) / 0.45;
    // Alert: where the capsule's centre sits (the hull is symmetric about it).
    if (field == QLatin1String("alertX") || field == QLatin1String("alertY")) {
        QPointF sum;
        for (const QPointF &pt : *p.hull)
            sum += pt;
        sum /= double(p.hull->size());
        return field == QLatin1String("alertX") ? sum.x() : sum.y();
    }
    qFatal("unknown field");
}

bool samePose(const Bloub::Pose &a, const Bloub::Pose &b)
{
    return a.radii == b.radii && a.cx == b.cx && a.cy == b.cy && a.rot == b.rot && a.hull == b.hull && a.gaze == b.gaze
           && a.split == b.split && a.eyes == b.eyes && a.eyeAlpha == b.eyeAlpha && a.bits.size() == b.bits.size()
           && a.notif == b.notif && a.notifR == b.notifR;
}

} // namespace

class TestMascotPose : public QObject {
    Q_OBJECT
private slots:
    void palette_data();
    void palette();
    void colourNames_data();
    void colourNames();
    void paleNames_data();
    void paleNames();
    void displayColours_data();
    void displayColours();

    void blinkSchedule_data();
    void blinkSchedule();
    void blinkScheduleShape();
    void hash_data();
    void hash();
    void glances_data();
    void glances();
    void glanceTargets();
    void blinks_data();
    void blinks();
    void halfAndDoubleBlinks();

    void cycleAndStillTimes_data();
    void cycleAndStillTimes();
    void defaultPoseForOtherNames_data();
    void defaultPoseForOtherNames();
    void poseValues_data();
    void poseValues();
    void orbitEndsAsBlob();
    void poseRepeatsWithItsCycle_data();
    void poseRepeatsWithItsCycle();
    void poseAcceptsOddTimes();

    void blobOutline();
    void radiiTables_data();
    void radiiTables();
    void radiiExtremes_data();
    void radiiExtremes();
    void radiiLobes();
    void twoCircleHull();
    void radiusAt_data();
    void radiusAt();
    void smoothPath();
    void eyeFrames_data();
    void eyeFrames();
};

// ---- colours

void TestMascotPose::palette_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rgb");
    QTest::addColumn<int>("position");
    const QList<QPair<QString, int>> rows = {
        {"encre", 0x0A0A0C},  {"brun", 0x8B5E3C}, {"rouge", 0xE8483F},     {"orange", 0xF08A24},
        {"ambre", 0xF0B429},  {"vert", 0x3ECF8E}, {"turquoise", 0x2FBFA0}, {"bleu", 0x3B93F0},
        {"violet", 0x8B5CF6}, {"rose", 0xE152B0}, {"gris", 0xA3A3A3},      {"creme", 0xF1EFE9},
    };
    for (int i = 0; i < rows.size(); ++i)
        QTest::newRow(qPrintable(rows[i].first)) << rows[i].first << rows[i].second << i;
}

void TestMascotPose::palette()
{
    QFETCH(QString, name);
    QFETCH(int, rgb);
    QFETCH(int, position);
    QCOMPARE(int(BotCharacter::botPalette().size()), 12);
    QCOMPARE(QString::fromLatin1(BotCharacter::botPalette().at(size_t(position)).name), name);
    QCOMPARE(int(BotCharacter::botPalette().at(size_t(position)).rgb), rgb);
    const QColor c = BotCharacter::color(name);
    QCOMPARE(c.spec(), QColor::Rgb);
    QCOMPARE(int(c.rgb() & 0xFFFFFF), rgb);
    QCOMPARE(c.alphaF(), 1.0);
}

void TestMascotPose::colourNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rgb");
    QTest::newRow("blue reads as bleu") << "blue" << 0x3B93F0;
    QTest::newRow("Blue is not a name") << "Blue" << 0xF1EFE9;
    QTest::newRow("BLEU is not a name") << "BLEU" << 0xF1EFE9;
    QTest::newRow("empty") << "" << 0xF1EFE9;
    QTest::newRow("padded") << " bleu" << 0xF1EFE9;
    QTest::newRow("unknown") << "magenta" << 0xF1EFE9;
    QTest::newRow("encre is ink, not black") << "encre" << 0x0A0A0C;
}

void TestMascotPose::colourNames()
{
    QFETCH(QString, name);
    QFETCH(int, rgb);
    QCOMPARE(int(BotCharacter::color(name).rgb() & 0xFFFFFF), rgb);
    QCOMPARE(BotCharacter::color(name), BotCharacter::color(name)); // same name, same colour
}

void TestMascotPose::paleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pale");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("creme") << "creme" << true;
    QTest::newRow("unknown") << "Creme" << true;
    QTest::newRow("gris") << "gris" << false;
    QTest::newRow("encre") << "encre" << false;
    QTest::newRow("blue") << "blue" << false;
}

void TestMascotPose::paleNames()
{
    QFETCH(QString, name);
    QFETCH(bool, pale);
    QCOMPARE(BotCharacter::isPale(name), pale);
}

void TestMascotPose::displayColours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("rgb");
    QTest::newRow("encre dark is lifted") << "encre" << true << 0x4A4A52;
    QTest::newRow("encre light") << "encre" << false << 0x0A0A0C;
    QTest::newRow("creme light is a shade darker") << "creme" << false << 0xE6E4E0;
    QTest::newRow("creme dark") << "creme" << true << 0xF1EFE9;
    QTest::newRow("unknown light") << "nope" << false << 0xE6E4E0;
    QTest::newRow("unknown dark") << "nope" << true << 0xF1EFE9;
    QTest::newRow("vert either") << "vert" << false << 0x3ECF8E;
    QTest::newRow("vert dark") << "vert" << true << 0x3ECF8E;
}

void TestMascotPose::displayColours()
{
    QFETCH(QString, name);
    QFETCH(bool, dark);
    QFETCH(int, rgb);
    QCOMPARE(int(BotCharacter::displayColor(name, dark).rgb() & 0xFFFFFF), rgb);
}

// ---- blinks, hash and glances

void TestMascotPose::blinkSchedule_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("value");
    QTest::newRow("first") << 0 << 1.4;
    QTest::newRow("1") << 1 << 5.2171;
    QTest::newRow("2 double") << 2 << 9.6872;
    QTest::newRow("3 second of double") << 3 << 9.9272;
    QTest::newRow("4") << 4 << 12.8489;
    QTest::newRow("5") << 5 << 15.5972;
    QTest::newRow("315") << 315 << 897.5276;
    QTest::newRow("last") << 316 << 901.8690;
}

void TestMascotPose::blinkSchedule()
{
    QFETCH(int, index);
    QFETCH(double, value);
    const auto &times = BotCharacter::blinkTimes();
    QCOMPARE(int(times.size()), 317);
    QVERIFY2(near(times.at(size_t(index)), value, 5e-5), qPrintable(QString::number(times.at(size_t(index)), 'f', 6)));
}

void TestMascotPose::blinkScheduleShape()
{
    const auto &times = BotCharacter::blinkTimes();
    int doubles = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        QVERIFY(times[i] > times[i - 1]);
        const double gap = times[i] - times[i - 1];
        if (near(gap, 0.24, 1e-9))
            ++doubles;
        else
            QVERIFY2(gap >= 1.9 - 1e-9 && gap <= 4.6 + 1e-9, qPrintable(QString::number(gap)));
    }
    QCOMPARE(doubles, 51);
    QCOMPARE(&BotCharacter::blinkTimes(), &times); // built once
}

void TestMascotPose::hash_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<double>("value");
    QTest::newRow("0") << qint64(0) << 0.7540408459;
    QTest::newRow("1") << qint64(1) << 0.2310003601;
}

void TestMascotPose::hash()
{
    QFETCH(qint64, n);
    QFETCH(double, value);
    QVERIFY(near(Bloub::hash01(n), value, 1e-9));
    // Taken modulo 2^32.
    QCOMPARE(Bloub::hash01(n + (qint64(1) << 32)), Bloub::hash01(n));
    QCOMPARE(Bloub::hash01(-1), Bloub::hash01(0xFFFFFFFFll));
    for (qint64 k = 0; k < 2000; ++k) {
        const double h = Bloub::hash01(k * 7919);
        QVERIFY(h >= 0 && h < 1);
    }
}

void TestMascotPose::glances_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("gx");
    QTest::addColumn<double>("gy");
    QTest::newRow("start") << 0.0 << 0.0 << 0.0;
    QTest::newRow("before the first") << 1.7309 << 0.0 << 0.0;
    QTest::newRow("halfway into the first") << 1.7610 << 0.4696 << -0.6765;
    QTest::newRow("first reached") << 1.7910 << 0.939 << -1.353;
    QTest::newRow("holds") << 3.0 << 0.939 << -1.353;
}

void TestMascotPose::glances()
{
    QFETCH(double, t);
    QFETCH(double, gx);
    QFETCH(double, gy);
    const QPointF g = Bloub::glance(t);
    QVERIFY2(near(g.x(), gx, 1e-3) && near(g.y(), gy, 1e-3),
             qPrintable(QStringLiteral("%1, %2").arg(g.x()).arg(g.y())));
    QCOMPARE(Bloub::glance(qQNaN()), QPointF());
}

void TestMascotPose::glanceTargets()
{
    // Every glance is 1 to 3 degrees from the centre, made in 0.06 s, then held.
    for (int k = 1; k < 450; k += 37) {
        const double s = Bloub::hash01(k) + 2 * k - 0.5;
        const QPointF target = Bloub::glance(s + 0.06);
        const double rho = std::hypot(target.x(), target.y());
        QVERIFY(rho >= 1 - 1e-6 && rho <= 3 + 1e-6);
        const QPointF held = Bloub::glance(s + 0.5);
        QVERIFY(near(held.x(), target.x(), 1e-9) && near(held.y(), target.y(), 1e-9));
    }
}

void TestMascotPose::blinks_data()
{
    QTest::addColumn<int>("eye");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("open");
    // The first blink at 1.4: eye 1 leads (hash01(0) = 0.754 rounds to 1), eye 0 follows at 1.43.
    QTest::newRow("before") << 1 << 1.39 << 1.0;
    QTest::newRow("eye 1 starts") << 1 << 1.4 << 1.0;
    QTest::newRow("eye 1 closing") << 1 << 1.44 << 1 - (0.04 / 0.18) / 0.45;
    QTest::newRow("eye 1 shut") << 1 << 1.481 << 0.0;
    QTest::newRow("eye 1 open again") << 1 << 1.58 << 1.0;
    QTest::newRow("eye 0 still open") << 0 << 1.42 << 1.0;
    QTest::newRow("eye 0 starts") << 0 << 1.43 << 1.0;
    QTest::newRow("eye 0 shut") << 0 << 1.511 << 0.0;
    QTest::newRow("eye 0 opening") << 0 << 1.56 << ((0.13 / 0.18) - 0.45) / 0.55;
    QTest::newRow("eye 0 open again") << 0 << 1.61 << 1.0;
    QTest::newRow("between blinks") << 0 << 3.0 << 1.0;
}

void TestMascotPose::blinks()
{
    QFETCH(int, eye);
    QFETCH(double, t);
    QFETCH(double, open);
    QVERIFY2(near(Bloub::blinkOpenness(eye, t), open, 1e-6), qPrintable(QString::number(Bloub::blinkOpenness(eye, t))));
}

void TestMascotPose::halfAndDoubleBlinks()
{
    auto deepest = [](double start) {
        double m = 1;
        for (double t = start; t < start + 0.22; t += 0.0005)
            m = std::min({m, Bloub::blinkOpenness(0, t), Bloub::blinkOpenness(1, t)});
        return m;
    };
    // A double blink: both moments close the eyes.
    QVERIFY(deepest(9.6872) < 0.05);
    QVERIFY(deepest(9.9272) < 0.05);
    const auto &times = BotCharacter::blinkTimes();
    int half = 0;
    for (size_t k = 0; k < times.size(); ++k) {
        const bool isHalf = Bloub::hash01(qint64(2 * k + 1)) < 0.2;
        const double d = deepest(times[k]);
        if (isHalf) {
            ++half;
            QVERIFY2(near(d, 0.4, 0.01), qPrintable(QString::number(d)));
        } else {
            QVERIFY(d < 0.02);
        }
    }
    QVERIFY(half > 30 && half < 100); // about one in five
}

// ---- poses

void TestMascotPose::cycleAndStillTimes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("cycle");
    QTest::addColumn<double>("still");
    QTest::newRow("thinking") << "thinking" << 2.6 << 1.1;
    QTest::newRow("alert") << "alert" << 2.4 << 0.75;
    QTest::newRow("notify") << "notify" << 2.2 << 0.9;
    QTest::newRow("sleep") << "sleep" << 2.4 << 0.45;
    QTest::newRow("play") << "play" << 2.0 << 1.0;
    QTest::newRow("orbit") << "orbit" << 3.4 << 1.2;
    QTest::newRow("burst") << "burst" << 2.6 << 2.5;
    QTest::newRow("comet") << "comet" << 2.4 << 2.4;
    QTest::newRow("swirl") << "swirl" << 1.3 << 1.0;
    QTest::newRow("idle") << "idle" << 1e9 << 1.0;
    QTest::newRow("wink") << "wink" << 1e9 << 1.0;
    QTest::newRow("empty") << "" << 1e9 << 1.0;
}

void TestMascotPose::cycleAndStillTimes()
{
    QFETCH(QString, name);
    QFETCH(double, cycle);
    QFETCH(double, still);
    QCOMPARE(BotCharacter::cycleSeconds(name), cycle);
    QCOMPARE(BotCharacter::stillTimes(name), still);
}

void TestMascotPose::defaultPoseForOtherNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::newRow("idle") << "idle" << 0.0;
    QTest::newRow("idle later") << "idle" << 517.3;
    QTest::newRow("swirl") << "swirl" << 0.7;
    QTest::newRow("circle") << "circle" << 3.0;
    QTest::newRow("empty") << "" << 1.0;
    QTest::newRow("case matters") << "Thinking" << 1.0;
}

void TestMascotPose::defaultPoseForOtherNames()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    const Bloub::Pose d = Bloub::defaultPose();
    QVERIFY(samePose(Bloub::pose(name, t), d));
    QCOMPARE(d.radii, Bloub::unitRadii());
    QCOMPARE(d.gaze, (Bloub::Gaze{28.49, 28.62, -13.0}));
    QCOMPARE(d.split, 15.46);
    QCOMPARE(d.eyes[0], QSizeF(0.186, 0.412));
    QCOMPARE(d.eyes[1], QSizeF(0.186, 0.412));
    QCOMPARE(d.eyeAlpha, 1.0);
    QVERIFY(!d.hull && !d.notif && d.bits.empty());
    QCOMPARE(d.notifR, 0.15);
}

void TestMascotPose::poseValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("expected");

    auto row = [](const char *label, const char *name, double t, const char *field, double v) {
        QTest::newRow(label) << QString::fromLatin1(name) << t << QString::fromLatin1(field) << v;
    };
    // Thinking: three dots lit in turn.
    row("thinking 0 p0", "thinking", 0, "p0", 0);
    row("thinking 0 p1", "thinking", 0, "p1", 0);
    row("thinking 0 p2", "thinking", 0, "p2", 1);
    row("thinking 0.375 p0", "thinking", 0.375, "p0", 1);
    row("thinking 0.75 p0", "thinking", 0.75, "p0", 0);
    row("thinking 0.875 p1", "thinking", 0.875, "p1", 1);
    row("thinking 1.1 p0", "thinking", 1.1, "p0", 0);
    row("thinking 1.1 p1", "thinking", 1.1, "p1", 1);
    row("thinking 1.1 p2", "thinking", 1.1, "p2", 1 - std::cos(2 * kPi * (0.1 / 1.5)));
    row("thinking cx", "thinking", 0.3, "cx", -0.013);
    row("thinking no eyes", "thinking", 0.3, "eyeAlpha", 0);
    // Fixed faces.
    row("wink eye0 w", "wink", 4, "eye0w", 0.236);
    row("wink eye1 h", "wink", 4, "eye1h", 0.089);
    row("wink yaw", "wink", 4, "yaw", -5.37);
    row("wink split", "wink", 4, "split", 16.25);
    row("wide eye h", "wide", 4, "eye1h", 0.875);
    row("wide pitch", "wide", 4, "pitch", -21.96);
    row("wide roll", "wide", 4, "roll", 11.6);
    row("egg yaw", "egg", 4, "yaw", 19.97);
    row("egg eye w", "egg", 4, "eye0w", 0.164);
    row("hexagon split", "hexagon", 4, "split", 13.37);
    row("play cy", "play", 0.7, "cy", 0.213);
    row("play eye h", "play", 1.9, "eye0h", 0.34);
    // Notify: the dot swells and settles within 0.45 s of each cycle start.
    row("notify 0", "notify", 0, "notifR", 0.15);
    row("notify 0.225", "notify", 0.225, "notifR", 0.167325);
    row("notify 0.45", "notify", 0.45, "notifR", 0.15);
    row("notify 1.5", "notify", 1.5, "notifR", 0.15);
    row("notify next cycle", "notify", 2.2 + 0.225, "notifR", 0.167325);
    row("notify split", "notify", 1, "split", 18.89);
    // Burst.
    row("burst 0 radius", "burst", 0, "radius", 1);
    row("burst 0 eyes", "burst", 0, "eyeAlpha", 0);
    row("burst 0.7", "burst", 0.7, "radius", 0.166);
    row("burst 1.5 small", "burst", 1.5, "radius", 0.166);
    row("burst 2.4", "burst", 2.4, "radius", 1);
    row("burst eyes 1.85", "burst", 1.85, "eyeAlpha", 0);
    row("burst eyes 2.05", "burst", 2.05, "eyeAlpha", 0.5);
    row("burst eyes 2.25", "burst", 2.25, "eyeAlpha", 1);
    // Comet.
    row("comet 0.55", "comet", 0.55, "radius", 0.129);
    row("comet 0.85 cy", "comet", 0.85, "cy", 0.035);
    row("comet 0 cy", "comet", 0, "cy", 0);
    row("comet 2.45", "comet", 2.45 - 2.4, "radius", 1 - 0.871 * (1 - std::pow(1 - 0.05 / 0.55, 5)));
    row("comet eyes 2.35", "comet", 2.35, "eyeAlpha", 1);
    // Orbit.
    row("orbit 0 cx", "orbit", 0, "cx", 0);
    row("orbit 0 cy", "orbit", 0, "cy", 0.213);
    row("orbit 0 rot", "orbit", 0, "rot", 0);
    row("orbit 0 pitch", "orbit", 0, "pitch", -4);
    row("orbit 2.5 rot", "orbit", 2.5, "rot", -2.5 * kPi * 2.5);
    row("orbit 2.5 pitch", "orbit", 2.5, "pitch", 28);
    row("orbit 2.5 eye h", "orbit", 2.5, "eye0h", 0.41);
    row("orbit 2.5 cy", "orbit", 2.5, "cy", 0);
    row("orbit restarts", "orbit", 3.4, "rot", 0);
    // Sleep.
    row("sleep radius", "sleep", 0.2, "radius", 0.1585);
    row("sleep 0 cy", "sleep", 0, "cy", 0.11);
    row("sleep 0.15 cy", "sleep", 0.15, "cy", 0.30);
    row("sleep 0.45 cy", "sleep", 0.45, "cy", -0.08);
    row("sleep no eyes", "sleep", 0.2, "eyeAlpha", 0);
    // Alert: slides right, then settles at 0.1.
    row("alert 0", "alert", 0, "alertX", -0.087);
    row("alert 1.5", "alert", 1.5, "alertX", 0.733);
    row("alert 1.6", "alert", 1.6, "alertX", 0.733);
    row("alert 2.0", "alert", 2.0, "alertX", 0.1);
    row("alert 2.3", "alert", 2.3, "alertX", 0.1);
    row("alert 0 y", "alert", 0, "alertY", -0.325);
    row("alert no eyes", "alert", 1, "eyeAlpha", 0);
}

void TestMascotPose::poseValues()
{
    QFETCH(QString, name);
    QFETCH(double, t);
    QFETCH(QString, field);
    QFETCH(double, expected);
    const double v = poseValue(Bloub::pose(name, t), field);
    QVERIFY2(near(v, expected, 1e-6), qPrintable(QString::number(v, 'f', 8)));
}

void TestMascotPose::orbitEndsAsBlob()
{
    // From 2.5 s the play outline has become exactly round, so it is drawn as the blob.
    for (double t : {2.5, 2.9, 3.39}) {
        const Bloub::Pose p = Bloub::pose(QStringLiteral("orbit"), t);
        for (double r : p.radii)
            QCOMPARE(r, 1.0);
    }
    const Bloub::Pose early = Bloub::pose(QStringLiteral("orbit"), 1.0);
    QVERIFY(early.radii != Bloub::unitRadii());
    QVERIFY(near(std::hypot(early.cx, early.cy), 0.213, 1e-9)); // circling at 0.213
}

void TestMascotPose::poseRepeatsWithItsCycle_data()
{
    QTest::addColumn<QString>("name");
    for (const char *n : {"thinking", "alert", "notify", "sleep", "orbit", "burst", "comet"})
        QTest::newRow(n) << QString::fromLatin1(n);
}

void TestMascotPose::poseRepeatsWithItsCycle()
{
    QFETCH(QString, name);
    const double cycle = BotCharacter::cycleSeconds(name);
    for (double t : {0.1, 0.77, 1.3, 2.05}) {
        const Bloub::Pose a = Bloub::pose(name, t);
        const Bloub::Pose b = Bloub::pose(name, t + 7 * cycle);
        for (int i = 0; i < Bloub::kOutlinePoints; ++i)
            QVERIFY(near(a.radii[i], b.radii[i], 1e-9));
        QVERIFY(near(a.cx, b.cx, 1e-9) && near(a.cy, b.cy, 1e-9) && near(a.eyeAlpha, b.eyeAlpha, 1e-9));
        QVERIFY(near(a.notifR, b.notifR, 1e-9));
    }
}

void TestMascotPose::poseAcceptsOddTimes()
{
    for (double t : {-1.0, qQNaN(), qInf(), 1e300}) {
        const Bloub::Pose p = Bloub::pose(QStringLiteral("thinking"), t);
        QVERIFY(std::isfinite(p.radii[0]));
        QVERIFY(std::isfinite(p.bits.at(0).opacity));
    }
}

// ---- outlines

void TestMascotPose::blobOutline()
{
    const auto &pts = Bloub::blobPoints();
    QCOMPARE(int(pts.size()), 64);
    const QList<QPair<int, QPointF>> anchors = {
        {0, {0.8943, 0.0026}},   {4, {0.9434, 0.3949}},    {8, {0.6066, 0.6111}},    {12, {0.2519, 0.6111}},
        {16, {0.0010, 0.6111}},  {20, {-0.2498, 0.6111}},  {24, {-0.6040, 0.6106}},  {28, {-0.9249, 0.3880}},
        {32, {-0.8727, 0.0026}}, {36, {-0.6725, -0.2777}}, {40, {-0.5189, -0.5198}}, {44, {-0.2241, -0.5436}},
        {48, {0.0010, -0.6700}}, {52, {0.2737, -0.6588}},  {56, {0.5004, -0.4991}},  {60, {0.6036, -0.2481}},
        {23, {-0.4959, 0.6111}},
    };
    for (const auto &[i, p] : anchors)
        QVERIFY2(pts[size_t(i)] == p, qPrintable(QString::number(i)));
    // The flat base.
    for (int i = 8; i <= 23; ++i) {
        QCOMPARE(pts[size_t(i)].y(), 0.6111);
        if (i > 8)
            QVERIFY(pts[size_t(i)].x() < pts[size_t(i - 1)].x());
    }
    auto hasPoint = [&](QPointF q) {
        return std::any_of(pts.begin(), pts.end(),
                           [&](QPointF p) { return near(p.x(), q.x(), 1e-9) && near(p.y(), q.y(), 1e-9); });
    };
    QVERIFY(hasPoint({-0.6539, -0.1283})); // left shoulder
    QVERIFY(hasPoint({0.6064, -0.1819}));  // right shoulder
    QVERIFY(hasPoint({-0.2651, -0.4976})); // notch between the domes
    // Extremes of the points, exactly.
    double minX = 9, maxX = -9, minY = 9, maxY = -9;
    for (QPointF p : pts) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    QCOMPARE(minX, -0.9535);
    QCOMPARE(maxX, 0.9755);
    QCOMPARE(minY, -0.684);
    QCOMPARE(maxY, 0.6111);
    // The drawn curve stays within a hair of them.
    const QRectF b = Bloub::blobPath().boundingRect();
    QVERIFY(near(b.left(), -0.9535, 2e-3) && near(b.right(), 0.9755, 2e-3));
    QVERIFY(near(b.top(), -0.684, 2e-3) && near(b.bottom(), 0.6111, 2e-3));
    // Widest at about y = 0.19, highest on the right dome, lower dome on the left.
    const QPointF right = *std::max_element(pts.begin(), pts.end(), [](QPointF a, QPointF c) { return a.x() < c.x(); });
    const QPointF left = *std::min_element(pts.begin(), pts.end(), [](QPointF a, QPointF c) { return a.x() < c.x(); });
    QVERIFY(near(right.y(), 0.19, 0.03) && near(left.y(), 0.19, 0.03));
    const QPointF top = *std::min_element(pts.begin(), pts.end(), [](QPointF a, QPointF c) { return a.y() < c.y(); });
    QVERIFY(near(top.x(), 0.137, 0.02));
    double leftDome = 0;
    for (QPointF p : pts)
        if (p.x() < -0.3 && p.y() < leftDome)
            leftDome = p.y();
    QVERIFY(near(leftDome, -0.537, 2e-3));
    QVERIFY(QPointF(-0.2651, -0.4976).y() > leftDome); // the notch dips below both domes
    // Clockwise on screen (y down): positive shoelace sum.
    double area = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const QPointF a = pts[i], c = pts[(i + 1) % pts.size()];
        area += a.x() * c.y() - c.x() * a.y();
    }
    QVERIFY(area > 0);
}

void TestMascotPose::radiiTables_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QList<double>>("every8th");
    QTest::newRow("egg") << "egg" << QList<double>{0.8369, 0.9089, 0.9555, 0.8852, 0.8137, 0.8702, 1.0481, 0.8760};
    QTest::newRow("hexagon") << "hexagon"
                             << QList<double>{0.9210, 0.9290, 0.9882, 0.9293, 0.8964, 0.9439, 1.0226, 0.9711};
    QTest::newRow("play") << "play" << QList<double>{0.7819, 1.0808, 0.7151, 0.9148, 0.8482, 0.6938, 1.0791, 0.7656};
}

void TestMascotPose::radiiTables()
{
    QFETCH(QString, table);
    QFETCH(QList<double>, every8th);
    const Bloub::Radii &r = ::table(table);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(r[size_t(i * 8)], every8th[i]);
}

void TestMascotPose::radiiExtremes_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<double>("largest");
    QTest::addColumn<int>("largestAt");
    QTest::addColumn<double>("smallest");
    QTest::addColumn<int>("smallestAt");
    QTest::addColumn<double>("mean");
    QTest::newRow("egg") << "egg" << 1.0481 << 48 << 0.8102 << 34 << 0.898;
    QTest::newRow("hexagon") << "hexagon" << 1.0226 << 48 << 0.8918 << 21 << 0.950;
    QTest::newRow("play") << "play" << 1.1401 << 6 << 0.6859 << 38 << 0.861;
}

void TestMascotPose::radiiExtremes()
{
    QFETCH(QString, table);
    QFETCH(double, largest);
    QFETCH(int, largestAt);
    QFETCH(double, smallest);
    QFETCH(int, smallestAt);
    QFETCH(double, mean);
    const Bloub::Radii &r = ::table(table);
    const auto maxIt = std::max_element(r.begin(), r.end());
    const auto minIt = std::min_element(r.begin(), r.end());
    QCOMPARE(*maxIt, largest);
    QCOMPARE(int(maxIt - r.begin()), largestAt);
    QCOMPARE(*minIt, smallest);
    QCOMPARE(int(minIt - r.begin()), smallestAt);
    double sum = 0;
    for (double v : r)
        sum += v;
    QVERIFY2(near(sum / 64, mean, 5e-4), qPrintable(QString::number(sum / 64, 'f', 5)));
}

void TestMascotPose::radiiLobes()
{
    auto localMaxima = [](const Bloub::Radii &r) {
        QList<int> out;
        for (int i = 0; i < 64; ++i)
            if (r[size_t(i)] > r[size_t((i + 63) % 64)] && r[size_t(i)] >= r[size_t((i + 1) % 64)])
                out << i;
        return out;
    };
    auto localMinima = [](const Bloub::Radii &r) {
        QList<int> out;
        for (int i = 0; i < 64; ++i)
            if (r[size_t(i)] < r[size_t((i + 63) % 64)] && r[size_t(i)] <= r[size_t((i + 1) % 64)])
                out << i;
        return out;
    };
    // Hexagon: six soft lobes, valleys between 0.89 and 0.93.
    const Bloub::Radii &hex = Bloub::hexagonRadii();
    QCOMPARE(localMaxima(hex), (QList<int>{5, 16, 26, 37, 48, 58}));
    const QList<double> hexPeaks = {1.0059, 0.9882, 0.9820, 0.9990, 1.0226, 1.0213};
    for (int k = 0; k < 6; ++k)
        QCOMPARE(hex[size_t(QList<int>{5, 16, 26, 37, 48, 58}[k])], hexPeaks[k]);
    for (int i : localMinima(hex))
        QVERIFY(hex[size_t(i)] >= 0.89 && hex[size_t(i)] <= 0.93);
    QCOMPARE(localMinima(hex).size(), 6);
    // Play: three lobes, valleys near 0.69 to 0.71 at 17, 38 and 60.
    const Bloub::Radii &play = Bloub::playRadii();
    QCOMPARE(localMaxima(play), (QList<int>{6, 28, 49}));
    QCOMPARE(play[6], 1.1401);
    QCOMPARE(play[28], 1.1109);
    QCOMPARE(play[49], 1.1171);
    QCOMPARE(localMinima(play), (QList<int>{17, 38, 60}));
    for (int i : localMinima(play))
        QVERIFY(play[size_t(i)] >= 0.685 && play[size_t(i)] <= 0.715);
    // Egg: up from 0 to a shoulder at 15, down to 34, up to its peak at 48, taller than wide.
    const Bloub::Radii &egg = Bloub::eggRadii();
    QCOMPARE(egg[15], 0.9559);
    QCOMPARE(localMaxima(egg), (QList<int>{15, 48}));
    QCOMPARE(localMinima(egg), (QList<int>{0, 34}));
    QVERIFY(egg[16] + egg[48] > egg[0] + egg[32]);
    double upper = 0, lower = 0;
    for (int i = 1; i < 32; ++i) {
        lower += egg[size_t(i)];
        upper += egg[size_t(64 - i)];
    }
    QVERIFY(upper < lower + 0.5); // narrower at the top apart from the peak
}

void TestMascotPose::twoCircleHull()
{
    const QPointF a(0, -0.2535), b(0, 0.2535);
    const auto capsule = Bloub::twoCircleHull(a, 0.1345, b, 0.1345);
    QCOMPARE(int(capsule.size()), 98);
    for (int j = 0; j < 49; ++j)
        QVERIFY(near(std::hypot(capsule[size_t(j)].x() - a.x(), capsule[size_t(j)].y() - a.y()), 0.1345, 1e-12));
    for (int j = 49; j < 98; ++j)
        QVERIFY(near(std::hypot(capsule[size_t(j)].x() - b.x(), capsule[size_t(j)].y() - b.y()), 0.1345, 1e-12));
    // Upper arc starts on the left side and runs over the top.
    QVERIFY(near(capsule[0].x(), -0.1345, 1e-12) && near(capsule[24].y(), a.y() - 0.1345, 1e-12));
    // Coincident centres: taken as one circle.
    const auto same = Bloub::twoCircleHull({0, 0}, 0.2, {0, 0}, 0.1);
    QCOMPARE(int(same.size()), 98);
    for (const QPointF &p : same)
        QVERIFY(std::isfinite(p.x()) && std::isfinite(p.y()));
    // The drop points down.
    const QRectF drop = Bloub::dropPath().boundingRect();
    QVERIFY(near(drop.top(), -0.118, 1e-6) && near(drop.bottom(), 0.184, 1e-3));
}

void TestMascotPose::radiusAt_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<double>("angle");
    QTest::addColumn<double>("expected");
    const Bloub::Radii &play = Bloub::playRadii();
    QTest::newRow("index 0") << "play" << 0.0 << play[0];
    QTest::newRow("index 6") << "play" << 2 * kPi * 6 / 64 << play[6];
    QTest::newRow("halfway 0-1") << "play" << 2 * kPi * 0.5 / 64 << (play[0] + play[1]) / 2;
    QTest::newRow("wraps below") << "play" << -2 * kPi / 64 << play[63];
    QTest::newRow("between 63 and 0") << "play" << -2 * kPi * 0.25 / 64 << play[63] + 0.75 * (play[0] - play[63]);
    QTest::newRow("full turn") << "play" << 2 * kPi << play[0];
    QTest::newRow("many turns") << "play" << 2 * kPi * 5 + 2 * kPi * 6 / 64 << play[6];
}

void TestMascotPose::radiusAt()
{
    QFETCH(QString, table);
    QFETCH(double, angle);
    QFETCH(double, expected);
    QVERIFY2(near(Bloub::radiusAt(::table(table), angle), expected, 1e-9),
             qPrintable(QString::number(Bloub::radiusAt(::table(table), angle), 'f', 6)));
    QCOMPARE(Bloub::radiusAt(Bloub::unitRadii(), angle), 1.0);
}

void TestMascotPose::smoothPath()
{
    const std::vector<QPointF> square = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const QPainterPath path = Bloub::smoothPath(square);
    // A Catmull-Rom curve passes through every point.
    QCOMPARE(path.elementCount(), 13); // a move, then four cubics of three elements each
    for (int i = 0; i < 4; ++i)
        QCOMPARE(QPointF(path.elementAt(3 * i + 3)), square[size_t((i + 1) % 4)]);
    // The first segment's control points: p0 + (p1 - p3)/6 and p1 - (p2 - p0)/6.
    QCOMPARE(QPointF(path.elementAt(1)), QPointF(1, 0) + (QPointF(0, 1) - QPointF(0, -1)) / 6.0);
    QCOMPARE(QPointF(path.elementAt(2)), QPointF(0, 1) - (QPointF(-1, 0) - QPointF(1, 0)) / 6.0);
    QVERIFY(Bloub::smoothPath({}).isEmpty());
    QCOMPARE(Bloub::smoothPath({{1, 1}}).currentPosition(), QPointF(1, 1)); // one point degenerates quietly
    QCOMPARE(Bloub::blobPath().elementCount(), 1 + 64 * 3);
}

void TestMascotPose::eyeFrames_data()
{
    QTest::addColumn<double>("yaw");
    QTest::addColumn<double>("pitch");
    QTest::addColumn<double>("roll");
    QTest::addColumn<double>("split");
    QTest::addColumn<QPointF>("d0");
    QTest::addColumn<QPointF>("d1");
    QTest::addColumn<double>("dz0");
    QTest::newRow("straight ahead") << 0.0 << 0.0 << 0.0 << 0.0 << QPointF(0, 0) << QPointF(0, 0) << 1.0;
    QTest::newRow("split apart") << 0.0 << 0.0 << 0.0 << 30.0 << QPointF(-0.5, 0) << QPointF(0.5, 0)
                                 << std::cos(kPi / 6);
    QTest::newRow("turned right") << 30.0 << 0.0 << 0.0 << 0.0 << QPointF(0.5, 0) << QPointF(0.5, 0)
                                  << std::cos(kPi / 6);
    QTest::newRow("lifted") << 0.0 << 30.0 << 0.0 << 0.0 << QPointF(0, -0.5) << QPointF(0, -0.5) << std::cos(kPi / 6);
    QTest::newRow("rolled eyes") << 0.0 << 0.0 << 90.0 << 30.0 << QPointF(0, -0.5) << QPointF(0, 0.5)
                                 << std::cos(kPi / 6);
    QTest::newRow("side on") << 90.0 << 0.0 << 0.0 << 0.0 << QPointF(1, 0) << QPointF(1, 0) << 0.0;
}

void TestMascotPose::eyeFrames()
{
    QFETCH(double, yaw);
    QFETCH(double, pitch);
    QFETCH(double, roll);
    QFETCH(double, split);
    QFETCH(QPointF, d0);
    QFETCH(QPointF, d1);
    QFETCH(double, dz0);
    const auto f = Bloub::eyeFrames(yaw, pitch, roll, split);
    auto nearPt = [](QPointF a, QPointF b) { return near(a.x(), b.x(), 1e-9) && near(a.y(), b.y(), 1e-9); };
    QVERIFY2(nearPt(f[0].d, d0), qPrintable(QStringLiteral("%1,%2").arg(f[0].d.x()).arg(f[0].d.y())));
    QVERIFY2(nearPt(f[1].d, d1), qPrintable(QStringLiteral("%1,%2").arg(f[1].d.x()).arg(f[1].d.y())));
    QVERIFY(near(f[0].dz, dz0, 1e-9));
    // The eye's own axes stay perpendicular and of at most unit length on screen.
    for (const auto &e : f) {
        QVERIFY(std::hypot(e.right.x(), e.right.y()) <= 1 + 1e-9);
        QVERIFY(std::hypot(e.up.x(), e.up.y()) <= 1 + 1e-9);
    }
}

QTEST_MAIN(TestMascotPose)
#include "tst_mascotpose.moc"
