#include "ui/appstyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPointer>
#include <QProxyStyle>
#include <QWidget>

#include <functional>
#include <utility>

namespace {

// Stands in for an icon that is made when it is first drawn or measured.
class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make) : m_make(std::move(make)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }

    // Only icons that are never null are deferred: asking needs no reading.
    bool isNull() override { return m_make ? false : m_icon.isNull(); }

    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }

private:
    QIcon &icon()
    {
        if (m_make)
            m_icon = std::exchange(m_make, nullptr)();
        return m_icon;
    }

    std::function<QIcon()> m_make;
    QIcon m_icon;
};

class AppStyle : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        // The menu bar's overflow button, shown only when the menus do not fit: its icon is two
        // pictures built into Qt, so it is never null.
        if (which != SP_ToolBarHorizontalExtensionButton || option)
            return QProxyStyle::standardIcon(which, option, widget);
        return QIcon(new DeferredIconEngine(
            [base = QPointer<QStyle>(baseStyle()), owner = QPointer<const QWidget>(widget), which] {
            return base ? base->standardIcon(which, nullptr, owner.data()) : QIcon();
        }));
    }
};

} // namespace

void ui::installAppStyle()
{
    // Asking for the current style would build the desktop's one only to replace it.
    static bool installed = false;
    if (installed || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    installed = true;
    // With no base given, the proxy builds the style QApplication would have: the -style
    // argument or QT_STYLE_OVERRIDE, else the desktop's.
    QApplication::setStyle(new AppStyle);
}
