#include "app/quickasktray.h"

#include "app/appname.h"
#include "platform/badge.h"
#include "quickask/quickaskpanel.h"
#include "quickask/trayicon.h"
#include "session/session.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>

QuickAskTray::QuickAskTray(Session *session, QObject *parent) : QObject(parent), m_session(session)
{
    m_icon = new QSystemTrayIcon(this);
    m_label = new TrayLabel({}, this);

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
    if (m_session) {
        connect(m_session->board(), &Board::workingBotsChanged, m_label,
                [this] { m_label->setWorking(m_session->board()->workingBots()); });
        m_label->setWorking(m_session->board()->workingBots());
    }
    m_label->setReduceMotion(Motion::instance()->reduceMotion());
    connect(Motion::instance(), &Motion::reduceMotionChanged, m_label, &TrayLabel::setReduceMotion);
    connect(m_label, &TrayLabel::changed, this, &QuickAskTray::updateIcon);
    connect(Badge::instance(), &Badge::countChanged, this, &QuickAskTray::updateIcon);
    connect(Theme::instance(), &Theme::sideChanged, this, &QuickAskTray::updateIcon);
    updateIcon();
    m_icon->show();
}

QuickAskTray::~QuickAskTray()
{
    delete m_menu;
    delete m_popup.data();
}

QuickAskPanel *QuickAskTray::panel() const
{
    return m_popup ? m_popup->findChild<QuickAskPanel *>() : nullptr;
}

void QuickAskTray::updateIcon()
{
    const int count = Badge::instance()->count();
    m_icon->setIcon(iconFor(m_label->frameIndex(), m_label->opacity(), count, Theme::side() == Theme::Side::Dark));
    const QString name = m_label->accessibleName(appName());
    m_icon->setToolTip(count > 0 ? name + QStringLiteral(" (") + QString::number(count) + u')' : name);
}

QIcon QuickAskTray::iconFor(int frame, double opacity, int count, bool dark)
{
    const QColor ink = dark ? QColor(252, 252, 252) : QColor(20, 19, 17);
    QIcon icon;
    for (const int width : TrayIcon::iconWidths)
        icon.addPixmap(QPixmap::fromImage(TrayIcon::renderIcon(frame, ink, opacity, count, width)));
    return icon;
}

void QuickAskTray::closePopup()
{
    if (m_popup)
        m_popup->hide();
}

void QuickAskTray::togglePanel()
{
    if (popupVisible()) {
        closePopup();
        return;
    }
    if (!m_popup) {
        // A popup: a click anywhere else closes it, as a menu-bar window does.
        m_popup = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        m_popup->setAttribute(Qt::WA_TranslucentBackground);
        m_popup->setAccessibleName(QStringLiteral("Quick Ask"));
        auto *layout = new QVBoxLayout(m_popup);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *panel = new QuickAskPanel(m_session, appName(), nullptr, m_popup);
        panel->setCornerRadius(12);
        layout->addWidget(panel);
        connect(panel, &QuickAskPanel::dismissRequested, this, &QuickAskTray::closePopup);
        connect(panel, &QuickAskPanel::openRequested, this, &QuickAskTray::openRequested);
    }
    // Under the icon where the tray says where it is, else at the pointer; kept on screen.
    const QRect at = m_icon->geometry();
    const QPoint anchor = at.isValid() && !at.isEmpty() ? QPoint(at.center().x(), at.bottom()) : QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QPoint origin = anchor - QPoint(m_popup->width() / 2, 0);
    if (screen) {
        const QRect area = screen->availableGeometry();
        if (origin.y() + m_popup->height() > area.bottom())
            origin.setY(anchor.y() - m_popup->height() - (at.isValid() ? at.height() : 0));
        origin.setX(std::clamp(origin.x(), area.left(), area.right() - m_popup->width()));
        origin.setY(std::clamp(origin.y(), area.top(), area.bottom() - m_popup->height()));
    }
    m_popup->move(origin);
    m_popup->show();
    m_popup->raise();
    m_popup->activateWindow();
}
