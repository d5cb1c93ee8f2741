#include "app/sidebarstyles.h"

#include "app/appfont.h"
#include "app/glasspanel.h"
#include "ui/easing.h"
#include "ui/motion.h"
#include "ui/spring.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

// ---- Fonts and animation helpers -----------------------------------------------------------

QFont sidebarfont::font(qreal size, QFont::Weight weight)
{
    return appfont::content(size, weight);
}

bool sidebaranim::reduceMotion()
{
    return Motion::instance()->reduceMotion();
}

QVariantAnimation *sidebaranim::timed(QObject *owner, double delay, double duration, double (*curve)(double),
                                      std::function<void(double)> apply, std::function<void()> done)
{
    delay = std::max(0.0, delay);
    duration = std::max(0.0, duration);
    const double total = delay + duration;
    if (total <= 0) {
        apply(1);
        if (done)
            done();
        return nullptr;
    }
    auto *animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(std::max(1, int(std::lround(total * 1000))));
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [apply, curve, delay, duration, total](const QVariant &value) {
                         const double t = value.toDouble() * total;
                         if (t < delay)
                             apply(0);
                         else
                             apply(duration <= 0 ? 1.0 : curve(std::min(1.0, (t - delay) / duration)));
                     });
    if (done)
        QObject::connect(animation, &QAbstractAnimation::finished, owner, done);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

QVariantAnimation *sidebaranim::spring(QObject *owner, const Spring &spring, std::function<void(double)> apply,
                                       std::function<void()> done)
{
    const double total = std::max(0.01, spring.settlingDuration());
    auto *animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(std::max(1, int(std::lround(total * 1000))));
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, [apply, spring, total](const QVariant &value) {
        const double t = value.toDouble() * total;
        apply(t >= total ? 1.0 : spring.value(t));
    });
    if (done)
        QObject::connect(animation, &QAbstractAnimation::finished, owner, done);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void paintSidebarGlass(QPainter &painter, const QPainterPath &shape)
{
    // The same glass as the rest of the window, with a touch of shadow to lift it off the list.
    const bool dark = Theme::side() == Theme::Side::Dark;
    const QRectF r = shape.boundingRect();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!dark) {
        painter.save();
        painter.translate(0, 1);
        painter.fillPath(shape, QColor(0, 0, 0, 10));
        painter.restore();
    }
    painter.setClipPath(shape);
    GlassPanel::paintGlass(painter, r.adjusted(-0.5, -0.5, 0.5, 0.5), 0);
    painter.setClipping(false);
    painter.setPen(QPen(Theme::line(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

namespace {

QPainterPath roundedPath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

QColor mix(const QColor &a, const QColor &b, qreal t)
{
    auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    QColor out;
    out.setRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                lerp(a.alphaF(), b.alphaF()));
    return out;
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
    return qFuzzyCompare(m_opacity, 1.0) && m_offset.isNull() && qFuzzyIsNull(m_brightness)
        && qFuzzyIsNull(m_rotation) && qFuzzyCompare(m_scale.width(), 1.0) && qFuzzyCompare(m_scale.height(), 1.0);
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
    if (sidebaranim::reduceMotion() || !m_target || !m_target->isVisible()) {
        m_effect->setBrightness(to);
        return;
    }
    const qreal from = m_effect->brightness();
    QPointer<SidebarPaintEffect> effect = m_effect;
    m_animation = sidebaranim::timed(this, 0, 0.12, Easing::easeOut, [effect, from, to](double p) {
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
    m_animation = sidebaranim::timed(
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
    m_effect->setOffset(hiddenOffset(sidebaranim::reduceMotion()) * (1 - visible));
}

// ---- Sidebar items ---------------------------------------------------------------------------

std::optional<Theme::Role> SidebarItemStyle::fillRole(bool selected, bool pressed, bool hovering)
{
    if (selected)
        return std::nullopt;
    if (pressed)
        return Theme::Role::fill;
    if (hovering)
        return Theme::Role::hover;
    return std::nullopt;
}

void SidebarItemStyle::paintMarker(QPainter &painter, const QRectF &rect, qreal radius)
{
    paintSidebarGlass(painter, roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius));
}

namespace {

// A row or tile reads as one button with its own label; the labels and mascots inside it are
// not separate stops for a screen reader.
class SidebarItemAccessible : public QAccessibleWidget {
public:
    explicit SidebarItemAccessible(SidebarItem *item) : QAccessibleWidget(item, QAccessible::Button) {}

    SidebarItem *item() const { return static_cast<SidebarItem *>(widget()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = item()->isSelected();
        s.pressed = item()->isDown();
        return s;
    }
    int childCount() const override { return int(item()->accessibleChildren().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> kids = item()->accessibleChildren();
        if (index < 0 || index >= kids.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(kids.at(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        return int(item()->accessibleChildren().indexOf(qobject_cast<QWidget *>(child->object())));
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (QWidget *w : item()->accessibleChildren()) {
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w)) {
                if (iface->rect().contains(x, y))
                    return iface;
            }
        }
        return nullptr;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            item()->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Heading) {}
};

QAccessibleInterface *sidebarAccessible(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("SidebarItem"))
        return new SidebarItemAccessible(static_cast<SidebarItem *>(object));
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

QColor roleColor(std::optional<Theme::Role> role, std::optional<Theme::Role> other)
{
    if (role)
        return Theme::color(*role);
    // No fill fades through the other state's colour, not through black.
    return other ? withAlpha(Theme::color(*other), 0) : QColor(Qt::transparent);
}

} // namespace

SidebarItem::SidebarItem(qreal radius, QWidget *parent) : QAbstractButton(parent), m_radius(radius)
{
    installSidebarAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, true);
    connect(this, &QAbstractButton::pressed, this, &SidebarItem::fillChanged);
    connect(this, &QAbstractButton::released, this, &SidebarItem::fillChanged);
}

std::optional<Theme::Role> SidebarItem::fillRole() const
{
    return SidebarItemStyle::fillRole(m_selected, isDown(), m_hovering);
}

void SidebarItem::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    fillChanged();
    update();
    QAccessible::State changedState;
    changedState.selected = true;
    QAccessibleStateChangeEvent event(this, changedState);
    QAccessible::updateAccessibility(&event);
    emit selectedChanged(selected);
}

void SidebarItem::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_hovering = true;
    fillChanged();
}

void SidebarItem::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovering = false;
    fillChanged();
}

bool SidebarItem::hitButton(const QPoint &pos) const
{
    return roundedPath(QRectF(rect()), m_radius).contains(QPointF(pos));
}

void SidebarItem::fillChanged()
{
    const std::optional<Theme::Role> to = fillRole();
    if (to == m_fillTo)
        return;
    m_fillFrom = m_fillTo;
    m_fillTo = to;
    if (m_fillAnimation)
        m_fillAnimation->stop();
    if (sidebaranim::reduceMotion() || !isVisible()) {
        m_fillProgress = 1;
        update();
        return;
    }
    m_fillProgress = 0;
    m_fillAnimation = sidebaranim::timed(this, 0, 0.12, Easing::easeOut, [this](double p) {
        m_fillProgress = p;
        update();
    });
}

void SidebarItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor from = roleColor(m_fillFrom, m_fillTo);
    const QColor to = roleColor(m_fillTo, m_fillFrom);
    const QColor fill = mix(from, to, m_fillProgress);
    const QPainterPath shape = roundedPath(QRectF(rect()), m_radius);
    if (fill.alpha() > 0)
        p.fillPath(shape, fill);
    if (hasFocus() && (focusPolicy() & Qt::TabFocus)) {
        p.setPen(QPen(Theme::accent(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedPath(QRectF(rect()).adjusted(1, 1, -1, -1), std::max<qreal>(0, m_radius - 1)));
    }
}

// ---- Selection marker ------------------------------------------------------------------------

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
    if (!animated || !isVisible() || from.isEmpty() || sidebaranim::reduceMotion() || from == rect) {
        setGeometry(rect);
        show();
        update();
        return;
    }
    m_animation = sidebaranim::spring(this, Spring(0.3, 0.85), [this, from, rect](double p) {
        auto lerp = [p](int a, int b) { return int(std::lround(a + (b - a) * p)); };
        setGeometry(QRect(QPoint(lerp(from.x(), rect.x()), lerp(from.y(), rect.y())),
                          QSize(std::max(1, lerp(from.width(), rect.width())),
                                std::max(1, lerp(from.height(), rect.height())))));
    });
}

void SidebarSelectionMarker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    SidebarItemStyle::paintMarker(p, QRectF(rect()), m_radius);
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
    const QColor clear = withAlpha(solid, 0);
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
    const QFontMetrics fm(headerFont());
    return {8 + fm.horizontalAdvance(displayText()) + 1, 20 + fm.height() + 8};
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
    if (m_animation)
        m_animation->stop();
    if (m_crossFade && isVisible() && !sidebaranim::reduceMotion()) {
        m_oldText = m_text;
        m_fade = 0;
        m_animation = sidebaranim::timed(this, 0, 0.35, Easing::easeInOut, [this](double p) {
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
    const QFontMetricsF fm(m_font);
    QString line = m_text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return {int(std::ceil(fm.horizontalAdvance(line))) + 1, int(std::ceil(fm.height()))};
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
