#pragma once
// The tray entry's icon: a dotted cloud whose dots walk along its outline while any bot works, and
// that hops for a moment when a bot stops working. TrayLabel decides which frame shows; the seven
// frames are drawn once per process at twice the point size.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QObject>

class QPainter;
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

namespace TrayIcon {

inline constexpr int frameCount = 7; // 0 to 5 the walk, 6 the hop
inline constexpr QSize pointSize{18, 16};
// The cloud's outline in unit coordinates, y downwards; about 16 by 11 points once scaled by 8.4.
QPainterPath cloudOutline();
// One frame at scale 2 (36 × 32 pixels), in the given ink.
QImage renderFrame(int index, const QColor &ink);
// The seven frames in one ink, made once per ink and kept.
const std::vector<QImage> &frames(const QColor &ink);
// The needs count as the badge shows it: the number in full, nothing at 0 or below.
QString countText(int count);
// The badge with the count over the frame's top-right corner, in point coordinates of a frame;
// nothing at 0 or below.
void paintCount(QPainter &p, int count);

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
