#pragma once
// The tray entry of Quick Ask, the desktop's stand-in for a menu-bar extra: a dotted cloud that
// walks while any bot works and hops when one stops, with the needs count; activating it opens
// the Quick Ask panel in a popup at the icon (at the pointer when the tray gives no place).

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QMenu;
class QSystemTrayIcon;
class QuickAskPanel;
class Session;
class TrayLabel;

class QuickAskTray : public QObject {
    Q_OBJECT
public:
    explicit QuickAskTray(Session *session, QObject *parent = nullptr);
    ~QuickAskTray() override;

    QSystemTrayIcon *icon() const { return m_icon; }
    TrayLabel *label() const { return m_label; }
    // The popup holding the panel; made on first opening.
    QWidget *popup() const { return m_popup; }
    QuickAskPanel *panel() const;
    bool popupVisible() const { return m_popup && m_popup->isVisible(); }
    void togglePanel();
    void closePopup();

    // The icon: the frame in the tray's ink, with the needs count when there are any.
    static QIcon iconFor(int frame, double opacity, int count, bool dark);

signals:
    void openMainWindowRequested();
    // From the panel's "Open in app" and its sign-in prompt.
    void openRequested(const std::optional<QString> &bot, const std::optional<QString> &thread);

private:
    void updateIcon();

    QPointer<Session> m_session;
    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    TrayLabel *m_label = nullptr;
    QPointer<QWidget> m_popup;
};
