#pragma once
// The tray entry of Quick Ask, the desktop's stand-in for a menu-bar extra: an icon that opens
// the Quick Ask panel, shows the needs count, and offers the main window and Quit.

#include <QObject>
#include <QPointer>
#include <QWidget>

class QMenu;
class QSystemTrayIcon;

// The Quick Ask panel's place: a plain floating panel until Quick Ask is part of the app.
class QuickAskPanel : public QWidget {
    Q_OBJECT
public:
    explicit QuickAskPanel(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

class QuickAskTray : public QObject {
    Q_OBJECT
public:
    explicit QuickAskTray(QObject *parent = nullptr);
    ~QuickAskTray() override;

    QSystemTrayIcon *icon() const { return m_icon; }
    QuickAskPanel *panel() const { return m_panel; }
    void togglePanel();

    // The icon: the mascot in the tray's ink, with the needs count when there are any.
    static QIcon iconFor(int count, bool dark);

signals:
    void openMainWindowRequested();

private:
    void updateIcon();

    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    QPointer<QuickAskPanel> m_panel;
};
