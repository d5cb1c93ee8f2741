#pragma once
// The tray entry's icon: a dotted cloud whose dots walk along its outline while any bot works, and
// that hops for a moment when a bot stops working. TrayLabel decides which frame shows; the seven
// frames are drawn once per process at twice the point size.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QObject>

class QPainter;
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace TrayIcon {

inline constexpr int frameCount = 7; // 0 to 5 the walk, 6 the hop
inline constexpr QSize pointSize{18, 16};
// The widths, in pixels, the icon is drawn at: what trays ask for, at one and two pixels a point.
// Each is drawn at its own size, so the count's digits are laid out on the pixels they get.
inline constexpr int iconWidths[] = {16, 22, 24, 32, 36, 44, 48, 64};
// The cloud's outline in unit coordinates, y downwards; about 16 by 11 points once scaled by 8.4.
QPainterPath cloudOutline();
// One frame at scale 2 (36 × 32 pixels), in the given ink.
QImage renderFrame(int index, const QColor &ink);
// The seven frames in one ink, made once per ink and kept.
const std::vector<QImage> &frames(const QColor &ink);
// The needs count as the badge shows it: the number in full, nothing at 0 or below.
QString countText(int count);
// The badge of a count on an icon `width` units wide (a frame's 18 × 16 points scaled to it): its
// text, its capsule at the icon's top-right corner, the font the text is drawn in and how much
// narrower than the font's own its digits are drawn.
struct CountBadge {
    QString text;
    QRectF rect;
    qreal radius = 0;
    QFont font;
    qreal squeeze = 1;
};
// Digits drawn narrower than this read as another font; smaller ones are taken instead.
inline constexpr qreal minSqueeze = 0.75;
// Absent at 0 or below.
std::optional<CountBadge> countBadge(int count, qreal width);
// The badge over the top-right corner of an icon `width` units wide, in its coordinates; nothing
// at 0 or below.
void paintCount(QPainter &p, int count, qreal width = pointSize.width());
// The square icon `width` pixels a side, as trays show them: frame `index` in `ink` at `opacity`,
// centred, with the count over it.
QImage renderIcon(int index, const QColor &ink, double opacity, int count, int width);

} // namespace TrayIcon

class TrayLabel : public QObject {
    Q_OBJECT
public:
    static constexpr int stepMs = 110;
    static constexpr int hopMs = 180;
    // Runs `fire` after `ms`; tests pass a clock of their own.
    using Schedule = std::function<void(int ms, std::function<void()> fire)>;

    explicit TrayLabel(Schedule schedule = {}, QObject *parent = nullptr);

    // The bots working now; a bot leaving the set makes the icon hop.
    void setWorking(const QSet<QString> &bots);
    void setReduceMotion(bool on);

    bool working() const { return !m_working.isEmpty(); }
    bool hopping() const { return m_bob; }
    int frameIndex() const;
    double opacity() const;
    // The app's name, and ", working" while any bot works.
    QString accessibleName(const QString &appName) const;

signals:
    void changed();

private:
    void restartSteps();
    void step(quint64 gen);

    Schedule m_schedule;
    QSet<QString> m_working;
    bool m_reduceMotion = false;
    bool m_bob = false;
    int m_frame = 0;
    quint64 m_stepGen = 0;
};
