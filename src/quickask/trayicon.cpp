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

namespace {

// Frame `index` in point coordinates of the frame.
void drawFrame(QPainter &p, int index, const QColor &ink)
{
    const qreal offset = index == 6 ? -1 : 0;
    const qreal phase = index == 6 ? 0 : index;
    p.save();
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
    p.restore();
}

// Where a frame `width` pixels wide sits in its square icon: centred, on whole pixels.
int frameTop(int width)
{
    return int(width * qreal(pointSize.width() - pointSize.height()) / pointSize.width() / 2);
}

// The seven frames in one ink at one width, in square icons, made once and kept.
const std::vector<QImage> &framesAt(const QColor &ink, int width)
{
    static std::map<std::pair<QRgb, int>, std::vector<QImage>> made;
    std::vector<QImage> &list = made[{ink.rgba(), width}];
    if (list.empty()) {
        for (int i = 0; i < frameCount; ++i) {
            QImage image(width, width, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.translate(0, frameTop(width));
            p.scale(qreal(width) / pointSize.width(), qreal(width) / pointSize.width());
            drawFrame(p, i, ink);
            p.end();
            list.push_back(std::move(image));
        }
    }
    return list;
}

} // namespace

QImage renderFrame(int index, const QColor &ink)
{
    const qreal scale = 2;
    QImage image(pointSize * int(scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    drawFrame(p, index, ink);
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

std::optional<CountBadge> countBadge(int count, qreal width)
{
    CountBadge badge;
    badge.text = countText(count);
    if (badge.text.isEmpty())
        return std::nullopt;
    const qreal k = width / pointSize.width();
    const qreal h = 10 * k;
    badge.font.setWeight(QFont::Bold);
    // A short count sits in a capsule of 8-point digits. A longer one widens it up to the icon's
    // width, then squeezes its digits, then takes smaller ones, until all of them fit on the
    // pixels there are: a digit cut off by the icon's edge would read as another number.
    const int nominal = std::max(1, qRound(8 * k));
    badge.font.setPixelSize(nominal);
    const qreal advance = QFontMetricsF(badge.font).horizontalAdvance(badge.text);
    if (advance + 4 * k <= width) {
        const qreal w = std::max(h, advance + 4 * k);
        badge.rect = QRectF(width - w, 0, w, h);
        badge.radius = h / 2;
        return badge;
    }
    const qreal room = width - 2 * std::max(1.0, k);
    for (int px = nominal; px >= 1; --px) {
        badge.font.setPixelSize(px);
        badge.squeeze = std::min(1.0, room / QFontMetricsF(badge.font).horizontalAdvance(badge.text));
        if (badge.squeeze >= minSqueeze)
            break;
    }
    // Across the whole width: squarer ends leave the digits at either end on the badge.
    badge.rect = QRectF(0, 0, width, h);
    badge.radius = std::min(h / 2, 2 * k);
    return badge;
}

void paintCount(QPainter &p, int count, qreal width)
{
    const std::optional<CountBadge> badge = countBadge(count, width);
    if (!badge)
        return;
    const qreal k = width / pointSize.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(1);
    // A clear rim keeps the digits apart from the cloud beneath.
    QPainterPath rim;
    rim.addRoundedRect(badge->rect.adjusted(-k, -k, k, k), badge->radius + k, badge->radius + k);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(rim, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath capsule;
    capsule.addRoundedRect(badge->rect, badge->radius, badge->radius);
    p.fillPath(capsule, Bloub::notificationBlue());
    p.setFont(badge->font);
    p.setPen(QColor(255, 255, 255));
    p.translate(badge->rect.center());
    p.scale(badge->squeeze, 1);
    const QSizeF size(badge->rect.width() / badge->squeeze, badge->rect.height());
    p.drawText(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), Qt::AlignCenter, badge->text);
    p.restore();
}

QImage renderIcon(int index, const QColor &ink, double opacity, int count, int width)
{
    const std::vector<QImage> &cloud = framesAt(ink, width);
    QImage image(cloud.front().size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setOpacity(opacity);
    p.drawImage(QPointF(0, 0), cloud.at(size_t(std::clamp(index, 0, frameCount - 1))));
    p.translate(0, frameTop(width));
    paintCount(p, count, width);
    p.end();
    return image;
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
