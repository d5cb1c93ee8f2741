#include "app/quickasktray.h"

#include "app/appname.h"
#include "mascot/bloub.h"
#include "platform/badge.h"
#include "ui/glass.h"
#include "ui/theme.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

// ---- QuickAskPanel ------------------------------------------------------------------------------

QuickAskPanel::QuickAskPanel(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Quick Ask"));
    setAccessibleName(QStringLiteral("Quick Ask"));
    setAccessibleDescription(QStringLiteral("Press Escape to close"));
    resize(420, 280);
}

void QuickAskPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    ui::paintGlass(p, rect(), 16, ui::GlassLook::panel());
}

void QuickAskPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- QuickAskTray -------------------------------------------------------------------------------

QuickAskTray::QuickAskTray(QObject *parent) : QObject(parent)
{
    m_icon = new QSystemTrayIcon(this);
    m_icon->setToolTip(appName());

    m_menu = new QMenu;
    QAction *ask = m_menu->addAction(QStringLiteral("Quick Ask"));
    connect(ask, &QAction::triggered, this, &QuickAskTray::togglePanel);
    QAction *open = m_menu->addAction(QStringLiteral("Open ") + appName());
    connect(open, &QAction::triggered, this, &QuickAskTray::openMainWindowRequested);
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(QStringLiteral("Quit ") + appName());
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    m_icon->setContextMenu(m_menu);

    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            togglePanel();
    });
    connect(Badge::instance(), &Badge::countChanged, this, &QuickAskTray::updateIcon);
    connect(Theme::instance(), &Theme::sideChanged, this, &QuickAskTray::updateIcon);
    updateIcon();
    m_icon->show();
}

QuickAskTray::~QuickAskTray()
{
    delete m_menu;
    if (m_panel)
        m_panel->close();
}

void QuickAskTray::updateIcon()
{
    const int count = Badge::instance()->count();
    m_icon->setIcon(iconFor(count, Theme::side() == Theme::Side::Dark));
    m_icon->setToolTip(count > 0 ? appName() + QStringLiteral(" (") + QString::number(count) + u')' : appName());
}

QIcon QuickAskTray::iconFor(int count, bool dark)
{
    QIcon icon;
    for (const int side : {16, 22, 32, 48}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        Bloub::draw(p, QSizeF(side, side), QStringLiteral("idle"), dark ? QColor(252, 252, 252) : QColor(20, 19, 17),
                    false, true, 0);
        if (count > 0) {
            const qreal r = side * 0.22;
            const QPointF c(side - r, r);
            p.setPen(Qt::NoPen);
            p.setBrush(Bloub::notificationBlue());
            p.drawEllipse(c, r, r);
        }
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void QuickAskTray::togglePanel()
{
    if (m_panel && m_panel->isVisible()) {
        m_panel->close();
        return;
    }
    if (!m_panel)
        m_panel = new QuickAskPanel;
    // Near the pointer, which is where the tray icon is, kept on screen.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        QPoint at = QCursor::pos() - QPoint(m_panel->width() / 2, 0);
        at.setX(std::clamp(at.x(), area.left(), area.right() - m_panel->width()));
        at.setY(std::clamp(at.y(), area.top(), area.bottom() - m_panel->height()));
        m_panel->move(at);
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}
