#include "quickask/quickaskfloating.h"

#include "platform/windowhints.h"
#include "platform/timescale.h"
#include "quickask/quickaskpanel.h"
#include "ui/glass.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVariantAnimation>
#include <QWindow>

namespace {
constexpr qreal cardRadius = 26;
}

QuickAskFloatingPanel::QuickAskFloatingPanel(Session *session, const QString &appName, Preferences *prefs,
                                             QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Quick Ask"));
    setAccessibleName(QStringLiteral("Quick Ask"));
    setFixedSize(windowSize);
    m_panel = new QuickAskPanel(session, appName, prefs, this);
    m_panel->move(margin, margin);
    m_panel->setCornerRadius(cardRadius);
    connect(m_panel, &QuickAskPanel::dismissRequested, this, &QuickAskFloatingPanel::dismiss);

    m_fade = new QVariantAnimation(this);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setWindowOpacity(v.toDouble()); });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        setWindowOpacity(m_target);
        // Hidden only when the fade really ended at zero; a show in between keeps it up.
        if (m_target == 0 && windowOpacity() == 0)
            hide();
    });
    setWindowOpacity(0);
}

QuickAskFloatingPanel::~QuickAskFloatingPanel()
{
    watchClicks(false);
}

void QuickAskFloatingPanel::present()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        move(area.center().x() - width() / 2 + 1, area.center().y() - height() / 2 + 1);
    }
    if (!isVisible()) {
        // Without a compositor the transparent margin would show black: only the card is shown.
        if (WindowHints::translucencyComposited()) {
            clearMask();
        } else {
            QPainterPath card;
            card.addRoundedRect(QRectF(margin, margin, QuickAskPanel::panelSize.width(),
                                       QuickAskPanel::panelSize.height()),
                                cardRadius, cardRadius);
            setMask(QRegion(card.toFillPolygon().toPolygon()));
        }
        setWindowOpacity(0);
        winId();
        WindowHints::setOnAllWorkspaces(windowHandle());
    }
    show();
    WindowHints::setOnAllWorkspaces(windowHandle());
    raise();
    activateWindow();
    m_panel->questionField()->setFocus(Qt::ActiveWindowFocusReason);
    watchClicks(true);
    fadeTo(1);
}

void QuickAskFloatingPanel::dismiss()
{
    watchClicks(false);
    emit dismissing();
    if (!isVisible())
        return;
    fadeTo(0);
}

void QuickAskFloatingPanel::fadeTo(double target)
{
    m_target = target;
    m_fade->stop();
    const int ms = timescale::ms(fadeMs);
    if (ms <= 0) {
        setWindowOpacity(target);
        emit m_fade->finished();
        return;
    }
    m_fade->setStartValue(windowOpacity());
    m_fade->setEndValue(target);
    m_fade->setDuration(ms);
    m_fade->start();
}

void QuickAskFloatingPanel::watchClicks(bool on)
{
    if (on == m_watching || !qApp)
        return;
    m_watching = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool QuickAskFloatingPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const bool primaryOrSecondary = mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton;
        QWidget *target = static_cast<QWidget *>(watched)->window();
        // A click in another of our windows hides the panel and still reaches its target.
        if (primaryOrSecondary && target != this)
            dismiss();
    }
    return QWidget::eventFilter(watched, event);
}

bool QuickAskFloatingPanel::event(QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate && isShown())
        dismiss();
    return QWidget::event(event);
}

void QuickAskFloatingPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(margin, margin, QuickAskPanel::panelSize.width(), QuickAskPanel::panelSize.height());
    // The card's own shadow: black at 40 %, 24 points soft, 12 points down.
    p.setPen(Qt::NoPen);
    QPainterPath shape;
    shape.addRoundedRect(card, cardRadius, cardRadius);
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    p.save();
    p.setClipPath(outside.subtracted(shape));
    const int steps = 12;
    for (int i = steps; i >= 1; --i) {
        const qreal spread = 24.0 * i / steps;
        QColor c(0, 0, 0);
        c.setAlphaF(float(0.4 / steps * 0.9));
        p.setBrush(c);
        p.drawRoundedRect(card.translated(0, 12).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                          cardRadius + spread / 2, cardRadius + spread / 2);
    }
    p.restore();
    ui::paintGlass(p, shape, ui::GlassLook::panel());
}
