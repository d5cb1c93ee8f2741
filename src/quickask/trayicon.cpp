#include "quickask/trayicon.h"

#include "mascot/bloub.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <map>

namespace TrayIcon {

QPainterPath cloudOutline()
{
    // Three bumps on a flat base: spans x about −0.96 to 0.98 and y −0.685 to 0.614.
    QPainterPath left;
    left.addEllipse(QPointF(-0.62, 0.274), 0.34, 0.34);
    QPainterPath top;
    top.addEllipse(QPointF(-0.02, -0.10), 0.585, 0.585);
    QPainterPath right;
    right.addEllipse(QPointF(0.62, 0.25), 0.36, 0.36);
    QPainterPath base;
    base.addRect(QRectF(-0.62, 0.20, 1.24, 0.414));
    return left.united(top).united(right).united(base).simplified();
}

QImage renderFrame(int index, const QColor &ink)
{
    const qreal scale = 2;
    QImage image(pointSize * int(scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    const qreal offset = index == 6 ? -1 : 0;
    const qreal phase = index == 6 ? 0 : index;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QTransform t;
    t.translate(pointSize.width() * 0.5, pointSize.height() * 0.5 + offset);
    t.scale(8.4, 8.4);
    const QPainterPath path = t.map(cloudOutline());
    QPen pen(ink, 2, Qt::CustomDashLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt counts dashes in pen widths: dots three points apart, moved half a point a step.
    pen.setDashPattern({0.001 / 2, 3.0 / 2});
    pen.setDashOffset(-0.5 * phase / 2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    return image;
}

const std::vector<QImage> &frames(const QColor &ink)
{
    static std::map<QRgb, std::vector<QImage>> made;
    std::vector<QImage> &list = made[ink.rgba()];
    if (list.empty())
        for (int i = 0; i < frameCount; ++i)
            list.push_back(renderFrame(i, ink));
    return list;
}

QString countText(int count)
{
    return count > 0 ? QString::number(count) : QString();
}

void paintCount(QPainter &p, int count)
{
    const QString text = countText(count);
    if (text.isEmpty())
        return;
    QFont font;
    font.setPixelSize(8);
    font.setWeight(QFont::Bold);
    const QFontMetricsF metrics(font);
    const qreal h = 10;
    const qreal w = std::max(h, metrics.horizontalAdvance(text) + 4);
    const QRectF badge(pointSize.width() - w, 0, w, h);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(1);
    // A clear rim keeps the digits apart from the cloud beneath.
    QPainterPath rim;
    rim.addRoundedRect(badge.adjusted(-1, -1, 1, 1), h / 2 + 1, h / 2 + 1);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(rim, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath capsule;
    capsule.addRoundedRect(badge, h / 2, h / 2);
    p.fillPath(capsule, Bloub::notificationBlue());
    p.setFont(font);
    p.setPen(QColor(255, 255, 255));
    p.drawText(badge, Qt::AlignCenter, text);
    p.restore();
}

} // namespace TrayIcon

TrayLabel::TrayLabel(Schedule schedule, QObject *parent) : QObject(parent), m_schedule(std::move(schedule))
{
    if (!m_schedule)
        m_schedule = [this](int ms, std::function<void()> fire) { QTimer::singleShot(ms, this, std::move(fire)); };
}

void TrayLabel::setWorking(const QSet<QString> &bots)
{
    if (bots == m_working)
        return;
    const bool wasWorking = working();
    const QSet<QString> old = m_working;
    m_working = bots;
    if (!old.isEmpty() && !bots.contains(old)) {
        // Not coalesced: the first hop's end clears a second one early.
        m_bob = true;
        m_schedule(hopMs, [this] {
            m_bob = false;
            emit changed();
        });
    }
    if (wasWorking != working())
        restartSteps();
    emit changed();
}

void TrayLabel::setReduceMotion(bool on)
{
    if (on == m_reduceMotion)
        return;
    m_reduceMotion = on;
    restartSteps();
    emit changed();
}

void TrayLabel::restartSteps()
{
    const quint64 gen = ++m_stepGen;
    m_frame = 0;
    if (working() && !m_reduceMotion)
        m_schedule(stepMs, [this, gen] { step(gen); });
}

void TrayLabel::step(quint64 gen)
{
    if (gen != m_stepGen || !working() || m_reduceMotion)
        return;
    ++m_frame;
    emit changed();
    m_schedule(stepMs, [this, gen] { step(gen); });
}

int TrayLabel::frameIndex() const
{
    if (m_bob)
        return m_reduceMotion ? 0 : 6;
    if (working() && !m_reduceMotion)
        return m_frame % 6;
    return 0;
}

double TrayLabel::opacity() const
{
    return m_reduceMotion && (working() || m_bob) ? 0.55 : 1.0;
}

QString TrayLabel::accessibleName(const QString &appName) const
{
    return working() ? appName + QStringLiteral(", working") : appName;
}
