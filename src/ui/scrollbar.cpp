#include "ui/scrollbar.h"

#include "ui/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {

// Lays a scroll bar out as a bare groove: no arrow buttons, the handle anywhere along it.
class BareScrollBarStyle : public QProxyStyle {
public:
    static constexpr int minHandle = 32;

    static BareScrollBarStyle *instance()
    {
        static QPointer<BareScrollBarStyle> style;
        if (!style) {
            style = new BareScrollBarStyle;
            style->setParent(qApp);
        }
        return style;
    }

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_ScrollBarExtent)
            return ScrollBar::thickness;
        if (metric == PM_ScrollBarSliderMin)
            return minHandle;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *out) const override
    {
        // Always there while there is somewhere to scroll, never fading on its own timers.
        if (hint == SH_ScrollBar_Transient)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, out);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar || bar->orientation != Qt::Vertical)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const QRect r = bar->rect;
        const int length = r.height();
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        int handle = length;
        if (range > 0)
            handle = int(
                std::clamp<qint64>(qint64(length) * bar->pageStep / (range + bar->pageStep), minHandle, length));
        const int pos = QStyle::sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                        std::max(0, length - handle), bar->upsideDown);
        switch (sub) {
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarSlider:
            return {r.x(), r.y() + pos, r.width(), handle};
        case SC_ScrollBarSubPage:
            return {r.x(), r.y(), r.width(), pos};
        case SC_ScrollBarAddPage:
            return {r.x(), r.y() + pos + handle, r.width(), std::max(0, length - pos - handle)};
        default:
            return {};
        }
    }
};

} // namespace

ScrollBar::ScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent)
{
    setObjectName(QStringLiteral("messageScrollBar"));
    setStyle(BareScrollBarStyle::instance());
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    setCursor(Qt::ArrowCursor);
    connect(Theme::instance(), &Theme::sideChanged, this, qOverload<>(&QWidget::update));
}

QRectF ScrollBar::handleRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    // Against the right edge, growing leftwards under the pointer.
    const qreal w = isHot() ? 6 : 4;
    return {width() - 1 - w, slider.top() + 2.0, w, std::max<qreal>(w, slider.height() - 4.0)};
}

QColor ScrollBar::handleColor() const
{
    return Theme::withAlpha(Theme::muted(), isHot() ? 0.65 : 0.35);
}

void ScrollBar::paintEvent(QPaintEvent *)
{
    if (maximum() <= minimum())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = handleRect();
    p.setPen(Qt::NoPen);
    p.setBrush(handleColor());
    p.drawRoundedRect(r, r.width() / 2, r.width() / 2);
}

void ScrollBar::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QScrollBar::enterEvent(event);
}

void ScrollBar::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QScrollBar::leaveEvent(event);
}
