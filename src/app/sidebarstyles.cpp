#include "app/sidebarstyles.h"

#include "ui/appfont.h"
#include "ui/easing.h"
#include "ui/glass.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/tween.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

// ---- Fonts ---------------------------------------------------------------------------------------

QFont sidebarfont::font(qreal size, QFont::Weight weight)
{
    return appfont::content(size, weight);
}

namespace {

QPainterPath roundedPath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPixmap brightened(const QPixmap &source, qreal amount)
{
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int add = int(std::lround(std::clamp(amount, 0.0, 1.0) * 255));
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(line[x]);
            if (a == 0)
                continue;
            const int lift = add * a / 255;
            line[x] = qRgba(std::min(a, qRed(line[x]) + lift), std::min(a, qGreen(line[x]) + lift),
                            std::min(a, qBlue(line[x]) + lift), a);
        }
    }
    QPixmap out = QPixmap::fromImage(image);
    out.setDevicePixelRatio(source.devicePixelRatio());
    return out;
}

} // namespace

// ---- Paint effect ----------------------------------------------------------------------------

SidebarPaintEffect::SidebarPaintEffect(QObject *parent) : QGraphicsEffect(parent) {}

void SidebarPaintEffect::setOpacity(qreal opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (qFuzzyCompare(opacity, m_opacity))
        return;
    m_opacity = opacity;
    changed();
}

void SidebarPaintEffect::setOffset(QPointF offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    changed();
}

void SidebarPaintEffect::setBrightness(qreal amount)
{
    if (qFuzzyCompare(1 + amount, 1 + m_brightness))
        return;
    m_brightness = amount;
    changed();
}

void SidebarPaintEffect::setRotation(qreal degrees)
{
    if (qFuzzyCompare(1 + degrees, 1 + m_rotation))
        return;
    m_rotation = degrees;
    changed();
}

void SidebarPaintEffect::setScale(QSizeF factors)
{
    if (factors == m_scale)
        return;
    m_scale = factors;
    changed();
}

bool SidebarPaintEffect::isIdentity() const
{
    return qFuzzyCompare(m_opacity, 1.0) && m_offset.isNull() && qFuzzyIsNull(m_brightness) && qFuzzyIsNull(m_rotation)
           && qFuzzyCompare(m_scale.width(), 1.0) && qFuzzyCompare(m_scale.height(), 1.0);
}

QRectF SidebarPaintEffect::boundingRectFor(const QRectF &rect) const
{
    QRectF r = rect;
    if (!qFuzzyIsNull(m_rotation) || m_scale != QSizeF(1, 1)) {
        const qreal margin = 0.15 * std::max(rect.width(), rect.height()) + 2;
        r = r.adjusted(-margin, -margin, margin, margin);
    }
    return r.united(r.translated(m_offset));
}

void SidebarPaintEffect::changed()
{
    updateBoundingRect();
    update();
}

void SidebarPaintEffect::draw(QPainter *painter)
{
    if (isIdentity()) {
        drawSource(painter);
        return;
    }
    if (m_opacity <= 0)
        return;
    QPoint origin;
    QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (pixmap.isNull())
        return;
    if (m_brightness > 0)
        pixmap = brightened(pixmap, m_brightness);
    const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    const QPointF anchor(source.center().x(), source.bottom());
    QTransform t;
    t.translate(m_offset.x(), m_offset.y());
    t.translate(anchor.x(), anchor.y());
    t.rotate(m_rotation);
    t.scale(m_scale.width(), m_scale.height());
    t.translate(-anchor.x(), -anchor.y());
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->setWorldTransform(t, true);
    painter->drawPixmap(origin, pixmap);
    painter->restore();
}

// ---- Hover brightening -----------------------------------------------------------------------

HoverBrighten *HoverBrighten::apply(QWidget *target)
{
    return new HoverBrighten(target);
}

HoverBrighten::HoverBrighten(QWidget *target) : QObject(target), m_target(target)
{
    auto *effect = new SidebarPaintEffect(target);
    target->setGraphicsEffect(effect);
    m_effect = effect;
    target->installEventFilter(this);
}

qreal HoverBrighten::brightness() const
{
    return m_effect ? m_effect->brightness() : 0;
}

bool HoverBrighten::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target) {
        if (event->type() == QEvent::Enter)
            setHovering(true);
        else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide)
            setHovering(false);
    }
    return QObject::eventFilter(watched, event);
}

void HoverBrighten::setHovering(bool on)
{
    if (on == m_hovering || !m_effect)
        return;
    m_hovering = on;
    if (m_animation)
        m_animation->stop();
    const qreal to = on ? amount : 0;
    if (tween::reduceMotion() || !m_target || !m_target->isVisible()) {
        m_effect->setBrightness(to);
        return;
    }
    const qreal from = m_effect->brightness();
    QPointer<SidebarPaintEffect> effect = m_effect;
    m_animation = tween::timed(this, 0, 0.12, Easing::easeOut, [effect, from, to](double p) {
        if (effect)
            effect->setBrightness(from + (to - from) * p);
    });
}

// ---- Cascade -----------------------------------------------------------------------------------

Cascade::Cascade(QWidget *target, int index, bool shown)
    : QObject(target), m_target(target), m_index(index), m_shown(shown), m_visible(shown ? 1 : 0)
{
    if (!shown)
        applyProgress(0);
}

void Cascade::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (m_animation)
        m_animation->stop();
    const double from = m_visible, to = shown ? 1 : 0;
    QPointer<Cascade> self(this);
    m_animation = tween::timed(
        this, delayFor(m_index), 0.25, Easing::easeOut,
        [self, from, to](double p) {
        if (self)
            self->applyProgress(from + (to - from) * p);
        },
        [self] {
        // Once in place the item paints directly again.
        if (self && self->m_shown && self->m_target && self->m_effect) {
            self->m_target->setGraphicsEffect(nullptr);
            self->m_effect = nullptr;
        }
    });
}

void Cascade::applyProgress(double visible)
{
    m_visible = visible;
    if (!m_target)
        return;
    if (!m_effect) {
        auto *effect = new SidebarPaintEffect(m_target);
        m_target->setGraphicsEffect(effect);
        m_effect = effect;
    }
    m_effect->setOpacity(visible);
    m_effect->setOffset(hiddenOffset(tween::reduceMotion()) * (1 - visible));
}

// ---- Selection marker ------------------------------------------------------------------------

void SidebarSelectionMarker::paintMarker(QPainter &painter, const QRectF &rect, qreal radius)
{
    ui::paintGlass(painter, roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius), ui::GlassLook::lifted());
}

SidebarSelectionMarker::SidebarSelectionMarker(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    hide();
}

void SidebarSelectionMarker::moveTo(const QRect &rect, qreal radius, bool animated)
{
    if (m_animation)
        m_animation->stop();
    m_target = rect;
    m_radius = radius;
    const QRect from = geometry();
    if (!animated || !isVisible() || from.isEmpty() || tween::reduceMotion() || from == rect) {
        setGeometry(rect);
        show();
        update();
        return;
    }
    m_animation = tween::spring(this, Spring(0.3, 0.85), [this, from, rect](double p) {
        auto lerp = [p](int a, int b) { return int(std::lround(a + (b - a) * p)); };
        setGeometry(QRect(QPoint(lerp(from.x(), rect.x()), lerp(from.y(), rect.y())),
                          QSize(std::max(1, lerp(from.width(), rect.width())),
                                std::max(1, lerp(from.height(), rect.height())))));
    });
}

void SidebarSelectionMarker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintMarker(p, QRectF(rect()), m_radius);
}

// ---- Edge fade ---------------------------------------------------------------------------------

EdgeFade::EdgeFade(Edge edge, QWidget *parent) : QWidget(parent), m_edge(edge)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::NoFocus);
}

void EdgeFade::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor solid = Theme::sidebar();
    const QColor clear = Theme::withAlpha(solid, 0);
    const int h = height();
    const int b = std::min(band, h);
    if (m_edge == Edge::bottom) {
        QLinearGradient g(0, 0, 0, b);
        g.setColorAt(0, clear);
        g.setColorAt(1, solid);
        p.fillRect(QRect(0, 0, width(), b), g);
        p.fillRect(QRect(0, b, width(), h - b), solid);
    } else {
        p.fillRect(QRect(0, 0, width(), h - b), solid);
        QLinearGradient g(0, h - b, 0, h);
        g.setColorAt(0, solid);
        g.setColorAt(1, clear);
        p.fillRect(QRect(0, h - b, width(), b), g);
    }
}

// ---- Section header --------------------------------------------------------------------------

namespace {

class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Heading) {}
};

QAccessibleInterface *sidebarAccessible(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("SectionHeader"))
        return new HeadingAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

void installSidebarAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(sidebarAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

QFont headerFont()
{
    QFont f = sidebarfont::font(12, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return f;
}
} // namespace

SectionHeader::SectionHeader(const QString &title, QWidget *parent) : QWidget(parent), m_title(title)
{
    installSidebarAccessibility();
    setAccessibleName(displayText());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize SectionHeader::sizeHint() const
{
    const QFont font = headerFont();
    if (m_hint.isValid() && font == m_hintFont)
        return m_hint;
    const QFontMetrics fm(font);
    m_hintFont = font;
    m_hint = {8 + fm.horizontalAdvance(displayText()) + 1, 20 + fm.height() + 8};
    return m_hint;
}

QSize SectionHeader::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void SectionHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(headerFont());
    p.setPen(Theme::muted());
    const QFontMetrics fm(p.font());
    const QString text = fm.elidedText(displayText(), Qt::ElideRight, std::max(0, width() - 8));
    p.drawText(QPointF(8, 20 + fm.ascent()), text);
}

// ---- One-line label ----------------------------------------------------------------------------

SidebarLabel::SidebarLabel(const QString &text, const QFont &font, Theme::Role color, QWidget *parent)
    : QWidget(parent), m_text(text), m_font(font), m_color(color)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SidebarLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_sizeHint.reset();
    if (m_animation)
        m_animation->stop();
    if (m_crossFade && isVisible() && !tween::reduceMotion()) {
        m_oldText = m_text;
        m_fade = 0;
        m_animation = tween::timed(this, 0, 0.35, Easing::easeInOut, [this](double p) {
            m_fade = p;
            update();
        });
    } else {
        m_fade = 1;
    }
    m_text = text;
    updateGeometry();
    update();
}

void SidebarLabel::setColorRole(Theme::Role role)
{
    m_color = role;
    update();
}

void SidebarLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void SidebarLabel::setMinimumScale(qreal scale)
{
    m_minimumScale = std::clamp(scale, 0.1, 1.0);
    update();
}

QSize SidebarLabel::sizeHint() const
{
    if (!m_sizeHint) {
        const QFontMetricsF fm(m_font);
        QString line = m_text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_sizeHint = QSize(int(std::ceil(fm.horizontalAdvance(line))) + 1, int(std::ceil(fm.height())));
    }
    return *m_sizeHint;
}

QSize SidebarLabel::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

QString SidebarLabel::shownText() const
{
    QString line = m_text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetricsF fm(m_font);
    const qreal full = fm.horizontalAdvance(line);
    const qreal scale = full > width() ? std::max(m_minimumScale, width() / std::max<qreal>(1, full)) : 1.0;
    return fm.elidedText(line, Qt::ElideRight, width() / scale);
}

void SidebarLabel::paintText(QPainter &p, const QString &text, qreal opacity)
{
    if (opacity <= 0 || text.isEmpty())
        return;
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetricsF fm(m_font);
    const qreal full = fm.horizontalAdvance(line);
    const qreal w = width();
    const qreal scale = full > w ? std::max(m_minimumScale, w / std::max<qreal>(1, full)) : 1.0;
    p.save();
    p.setOpacity(opacity);
    p.setFont(m_font);
    p.setPen(Theme::color(m_color));
    // Shrinking keeps the line centred vertically and anchored where it is aligned.
    const qreal available = w / scale;
    const QString shown = fm.elidedText(line, Qt::ElideRight, available);
    const qreal textWidth = fm.horizontalAdvance(shown) * scale;
    qreal x = 0;
    if (m_alignment & Qt::AlignHCenter)
        x = (w - textWidth) / 2;
    else if (m_alignment & Qt::AlignRight)
        x = w - textWidth;
    const qreal y = (height() - fm.height() * scale) / 2;
    p.translate(x, y);
    p.scale(scale, scale);
    p.drawText(QPointF(0, fm.ascent()), shown);
    p.restore();
}

void SidebarLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    if (m_fade < 1)
        paintText(p, m_oldText, 1 - m_fade);
    paintText(p, m_text, m_fade);
}
