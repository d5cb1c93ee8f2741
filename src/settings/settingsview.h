#pragma once
// The settings window: the pane list with its tinted icon tiles and the footer (mascot, name,
// version) on the left, the selected pane under its title on the right. A pane is built afresh
// each time it is selected, so panes that load from the service load again.

#include "settings/settingspane.h"
#include "settings/settingsenv.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class BotCharacter;
class QLabel;
class QListWidget;
class QTimer;
class QVBoxLayout;

// The mascot of the footer: every 4 seconds the next pose of its cycle, "idle" alone under
// reduce motion; it runs only while shown.
class FooterMascot : public QWidget {
    Q_OBJECT
public:
    explicit FooterMascot(QWidget *parent = nullptr);
    static const QStringList &cycle(); // "wink", "thinking", "idle", "play", "sleep", "idle"
    QString shape() const;
    BotCharacter *character() const { return m_character; }
    // The next pose, as the timer does it; tests call it in place of waiting.
    void step();
    bool isCycling() const;
    // The timer's period; tests shorten it.
    static int &periodMs();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restart();

    BotCharacter *m_character;
    QTimer *m_timer;
    int m_index = 0;
};

class MacSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit MacSettingsView(SettingsEnv env, QWidget *parent = nullptr);

    SettingsPane pane() const { return m_pane; }
    void setPane(SettingsPane pane);
    // The panes the list offers now.
    QList<SettingsPane> listedPanes() const;
    QWidget *paneView() const { return m_paneView; }
    QListWidget *paneList() const { return m_list; }

signals:
    void paneChanged(SettingsPane pane);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuildList();
    void showPane();
    QWidget *makePane(SettingsPane pane);

    SettingsEnv m_env;
    SettingsPane m_pane = SettingsPane::general;
    QListWidget *m_list = nullptr;
    QLabel *m_title = nullptr;
    QVBoxLayout *m_detail = nullptr;
    QPointer<QWidget> m_paneView;
};
