#include "ui/kit.h"

#include "ui/focusring.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHash>
#include <QFontInfo>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>

#include <cmath>

namespace ui {

namespace {

constexpr qreal bodyPoints = 13.0;

qreal stylePoints(TextStyle style)
{
    switch (style) {
    case TextStyle::body:
    case TextStyle::headline:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::footnote:
        return 10;
    case TextStyle::caption:
        return 10;
    }
    return 13;
}

} // namespace

QFont font(TextStyle style, QFont::Weight weight, const QFont &base)
{
    QFont f = base;
    const int bodyPixels = QFontInfo(base).pixelSize();
    f.setPixelSize(std::max(1, int(std::lround(stylePoints(style) * bodyPixels / bodyPoints))));
    if (style == TextStyle::headline && weight == QFont::Normal)
        weight = QFont::Bold;
    f.setWeight(weight);
    return f;
}

QFont emojiFont(const QFont &base, const QString &family)
{
    static QHash<QString, bool> installed;
    auto known = installed.constFind(family);
    if (known == installed.constEnd())
        known = installed.insert(family, QFontDatabase::hasFamily(family));
    if (!*known)
        return base;
    QStringList families = base.families();
    if (families.isEmpty())
        families << base.family();
    families.removeAll(family);
    families.prepend(family);
    QFont f = base;
    f.setFamilies(families);
    return f;
}

QPainterPath roundedPath(const QRectF &r, qreal tl, qreal tr, qreal br, qreal bl)
{
    const qreal limit = std::min(r.width(), r.height()) / 2;
    tl = std::min(tl, limit);
    tr = std::min(tr, limit);
    br = std::min(br, limit);
    bl = std::min(bl, limit);
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

void setFade(QWidget *w, double opacity)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect());
    if (opacity >= 1) {
        if (effect)
            w->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, opacity));
}

void paintGlyph(QPainter &p, Glyph glyph, const QRectF &box, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    const qreal w = std::max(1.2, s / 11);
    QPen pen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const auto at = [&](qreal x, qreal y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    switch (glyph) {
    case Glyph::quote: {
        QPainterPath path;
        path.moveTo(at(0.8, 0.82));
        path.lineTo(at(0.8, 0.6));
        path.cubicTo(at(0.8, 0.45), at(0.7, 0.4), at(0.55, 0.4));
        path.lineTo(at(0.2, 0.4));
        p.drawPath(path);
        QPainterPath head;
        head.moveTo(at(0.4, 0.2));
        head.lineTo(at(0.2, 0.4));
        head.lineTo(at(0.4, 0.6));
        p.drawPath(head);
        break;
    }
    case Glyph::thread:
        p.drawLine(at(0.2, 0.3), at(0.8, 0.3));
        p.drawLine(at(0.2, 0.5), at(0.8, 0.5));
        p.drawLine(at(0.2, 0.7), at(0.6, 0.7));
        break;
    case Glyph::close:
        p.drawLine(at(0.28, 0.28), at(0.72, 0.72));
        p.drawLine(at(0.72, 0.28), at(0.28, 0.72));
        break;
    case Glyph::more:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (qreal x : {0.25, 0.5, 0.75})
            p.drawEllipse(at(x, 0.5), s * 0.065, s * 0.065);
        break;
    case Glyph::down:
        p.drawLine(at(0.5, 0.2), at(0.5, 0.8));
        p.drawLine(at(0.26, 0.56), at(0.5, 0.8));
        p.drawLine(at(0.74, 0.56), at(0.5, 0.8));
        break;
    case Glyph::warning: {
        QPainterPath tri;
        tri.moveTo(at(0.5, 0.12));
        tri.lineTo(at(0.92, 0.86));
        tri.lineTo(at(0.08, 0.86));
        tri.closeSubpath();
        p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPath(tri);
        const QColor cut = QColor(255, 255, 255);
        p.setPen(QPen(cut, w * 1.1, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.5, 0.38), at(0.5, 0.6));
        p.drawPoint(at(0.5, 0.73));
        break;
    }
    case Glyph::chip:
        p.drawRoundedRect(QRectF(at(0.25, 0.25), at(0.75, 0.75)), s * 0.08, s * 0.08);
        p.drawRect(QRectF(at(0.4, 0.4), at(0.6, 0.6)));
        for (qreal t : {0.38, 0.62}) {
            p.drawLine(at(t, 0.1), at(t, 0.25));
            p.drawLine(at(t, 0.75), at(t, 0.9));
            p.drawLine(at(0.1, t), at(0.25, t));
            p.drawLine(at(0.75, t), at(0.9, t));
        }
        break;
    case Glyph::person:
        p.drawEllipse(r.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08));
        p.drawEllipse(at(0.5, 0.4), s * 0.13, s * 0.13);
        p.drawArc(QRectF(at(0.26, 0.58), at(0.74, 1.0)), 20 * 16, 140 * 16);
        break;
    case Glyph::sparkle: {
        QPainterPath star;
        star.moveTo(at(0.5, 0.1));
        star.quadTo(at(0.55, 0.45), at(0.9, 0.5));
        star.quadTo(at(0.55, 0.55), at(0.5, 0.9));
        star.quadTo(at(0.45, 0.55), at(0.1, 0.5));
        star.quadTo(at(0.45, 0.45), at(0.5, 0.1));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(star);
        break;
    }
    case Glyph::info:
        p.drawEllipse(r.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
        p.drawLine(at(0.5, 0.46), at(0.5, 0.7));
        p.setPen(QPen(color, w * 1.3, Qt::SolidLine, Qt::RoundCap));
        p.drawPoint(at(0.5, 0.32));
        break;
    case Glyph::copy:
        p.drawRoundedRect(QRectF(at(0.32, 0.3), at(0.78, 0.86)), s * 0.06, s * 0.06);
        p.drawPolyline(QPolygonF{at(0.22, 0.7), at(0.22, 0.14), at(0.62, 0.14)});
        break;
    case Glyph::reply:
    case Glyph::replyFill: {
        QPainterPath arrow;
        arrow.moveTo(at(0.42, 0.18));
        arrow.lineTo(at(0.1, 0.46));
        arrow.lineTo(at(0.42, 0.74));
        arrow.lineTo(at(0.42, 0.58));
        arrow.cubicTo(at(0.66, 0.56), at(0.82, 0.64), at(0.92, 0.84));
        arrow.cubicTo(at(0.9, 0.54), at(0.72, 0.36), at(0.42, 0.34));
        arrow.closeSubpath();
        if (glyph == Glyph::replyFill)
            p.setBrush(color);
        p.drawPath(arrow);
        break;
    }
    case Glyph::plus:
        p.drawLine(at(0.5, 0.22), at(0.5, 0.78));
        p.drawLine(at(0.22, 0.5), at(0.78, 0.5));
        break;
    case Glyph::send: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        const bool dark = color.lightnessF() < 0.5;
        QPen arrow(dark ? QColor(255, 255, 255) : QColor(0, 0, 0), w * 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(arrow);
        p.drawLine(at(0.5, 0.72), at(0.5, 0.3));
        p.drawLine(at(0.32, 0.48), at(0.5, 0.3));
        p.drawLine(at(0.68, 0.48), at(0.5, 0.3));
        break;
    }
    case Glyph::lock:
        p.setPen(QPen(color, w));
        p.drawArc(QRectF(at(0.3, 0.12), at(0.7, 0.58)), 0, 180 * 16);
        p.drawLine(at(0.3, 0.35), at(0.3, 0.46));
        p.drawLine(at(0.7, 0.35), at(0.7, 0.46));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(at(0.2, 0.46), at(0.8, 0.92)), s * 0.08, s * 0.08);
        break;
    case Glyph::mic:
        p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
        p.drawRoundedRect(QRectF(at(0.38, 0.12), at(0.62, 0.58)), s * 0.12, s * 0.12);
        p.drawArc(QRectF(at(0.26, 0.3), at(0.74, 0.7)), 180 * 16, 180 * 16);
        p.drawLine(at(0.5, 0.7), at(0.5, 0.86));
        break;
    case Glyph::waveform:
        p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.2, 0.42), at(0.2, 0.58));
        p.drawLine(at(0.35, 0.26), at(0.35, 0.74));
        p.drawLine(at(0.5, 0.14), at(0.5, 0.86));
        p.drawLine(at(0.65, 0.3), at(0.65, 0.7));
        p.drawLine(at(0.8, 0.42), at(0.8, 0.58));
        break;
    case Glyph::retry:
        p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawArc(QRectF(at(0.2, 0.2), at(0.8, 0.8)), 60 * 16, 300 * 16);
        p.drawLine(at(0.66, 0.16), at(0.66, 0.3));
        p.drawLine(at(0.66, 0.3), at(0.8, 0.3));
        break;
    case Glyph::photo: {
        p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(at(0.1, 0.2), at(0.9, 0.8)), s * 0.08, s * 0.08);
        QPainterPath hills;
        hills.moveTo(at(0.14, 0.74));
        hills.lineTo(at(0.4, 0.46));
        hills.lineTo(at(0.58, 0.64));
        hills.lineTo(at(0.68, 0.54));
        hills.lineTo(at(0.86, 0.74));
        p.drawPath(hills);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(at(0.68, 0.36), s * 0.065, s * 0.065);
        break;
    }
    }
    p.restore();
}

QIcon glyphIcon(Glyph glyph, const QColor &color, int size)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(int(std::ceil(size * dpr)), int(std::ceil(size * dpr)));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintGlyph(p, glyph, QRectF(0, 0, size, size), color);
    p.end();
    return QIcon(pm);
}

// ---- LinesLabel

LinesLabel::LinesLabel(int maxLines, QWidget *parent) : QWidget(parent), m_maxLines(std::max(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LinesLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(fullText());
    updateGeometry();
    update();
}

void LinesLabel::setLead(const QString &lead, const QColor &color)
{
    m_lead = lead;
    m_leadColor = color;
    setAccessibleName(fullText());
    updateGeometry();
    update();
}

void LinesLabel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void LinesLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

LinesLabel::Laid LinesLabel::layoutFor(int width) const
{
    Laid out;
    const QFontMetrics fm(font());
    const QString text = fullText();
    if (width <= 0 || text.isEmpty()) {
        out.height = fm.height();
        return out;
    }
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (lines < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        ++lines;
        QString part = flat.mid(line.textStart(), line.textLength());
        if (lines == m_maxLines && line.textStart() + line.textLength() < flat.size())
            part = fm.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
        while (part.endsWith(QChar::LineSeparator))
            part.chop(1);
        out.lines << part;
    }
    layout.endLayout();
    out.height = std::max(1, int(out.lines.size())) * fm.height();
    return out;
}

int LinesLabel::heightForWidth(int width) const
{
    return layoutFor(width).height;
}

QSize LinesLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    const int natural = fm.horizontalAdvance(fullText().section(QLatin1Char('\n'), 0, 0)) + 2;
    return {natural, fm.height()};
}

QSize LinesLabel::minimumSizeHint() const
{
    return {16, QFontMetrics(font()).height()};
}

void LinesLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QFontMetrics fm(font());
    const Laid laid = layoutFor(width());
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    int y = 0;
    qsizetype leadLeft = m_lead.size();
    for (const QString &line : laid.lines) {
        int x = 0;
        const int w = fm.horizontalAdvance(line);
        if (m_alignment & Qt::AlignHCenter)
            x = (width() - w) / 2;
        else if (m_alignment & Qt::AlignRight)
            x = width() - w;
        QString rest = line;
        if (leadLeft > 0) {
            const QString lead = rest.left(leadLeft);
            p.setPen(m_leadColor);
            p.drawText(QPoint(x, y + fm.ascent()), lead);
            x += fm.horizontalAdvance(lead);
            rest = rest.mid(lead.size());
            leadLeft -= lead.size();
        }
        p.setPen(color);
        p.drawText(QPoint(x, y + fm.ascent()), rest);
        y += fm.height();
    }
}

void LinesLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

// ---- GlyphButton

GlyphButton::GlyphButton(Glyph glyph, const QString &accessibleName, QWidget *parent)
    : QAbstractButton(parent), m_glyph(glyph)
{
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GlyphButton::setGlyph(Glyph glyph)
{
    m_glyph = glyph;
    update();
}

void GlyphButton::setGlyphColor(const QColor &color)
{
    m_color = color;
    update();
}

void GlyphButton::setCellSize(QSize size)
{
    m_cell = size;
    updateGeometry();
}

void GlyphButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() && isEnabled())
        p.fillPath(
            [&] {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
            return path;
            }(),
            Theme::withAlpha(Theme::ink(), 0.06));
    QColor c = m_color.isValid() ? m_color : Theme::ink();
    if (!isEnabled())
        c = Theme::withAlpha(c, 0.35);
    const qreal side = std::min<qreal>(16, std::min(width(), height()) - 4);
    paintGlyph(p, m_glyph, QRectF((width() - side) / 2, (height() - side) / 2, side, side), c);
    paintFocusRing(p, this, QRectF(rect()), 6);
}

void GlyphButton::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void GlyphButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- PrivateBadge

PrivateBadge::PrivateBadge(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("private"));
    setAccessibleName(QStringLiteral("Private"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(ui::font(TextStyle::caption));
}

QSize PrivateBadge::sizeHint() const
{
    const QFontMetrics fm(font());
    return {6 + 9 + 3 + fm.horizontalAdvance(QStringLiteral("Private")) + 6, fm.height() + 4};
}

void PrivateBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    p.fillPath(shape, Theme::withAlpha(Theme::accent(), 0.18));
    paintGlyph(p, Glyph::lock, QRectF(6, (height() - 9) / 2.0, 9, 9), Theme::accent());
    const QFontMetrics fm(font());
    p.setPen(Theme::accent());
    p.drawText(QPoint(6 + 9 + 3, (height() - fm.height()) / 2 + fm.ascent()), QStringLiteral("Private"));
}

} // namespace ui
