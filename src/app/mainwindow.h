#pragma once
// A window of the "main" group: the root view in the content font and the app's menu commands.
// The app's stores run on their own; the window tells them it is there and when it paints.

#include "app/appservices.h"
#include "session/session.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QPointer>

#include <functional>

class AppStores;
class MacChatView;
class MainSplit;
class Navigator;
class QAction;
class QMenu;
class QTimer;
class RootView;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 960;
    static constexpr int minimumHeight = 640;

    // `services` are what the app hands every window (images, chat cards, model, updater).
    MainWindow(Session *session, Navigator *navigator, AppStores *stores, AppServices services = {},
               QWidget *parent = nullptr);
    ~MainWindow() override;

    RootView *rootView() const { return m_root; }
    // The split view while the window shows it (it publishes the palette flag).
    MainSplit *mainSplit() const;

    QMenu *fileMenu() const { return m_fileMenu; }
    QMenu *editMenu() const { return m_editMenu; }
    QMenu *viewMenu() const { return m_viewMenu; }
    QMenu *goMenu() const { return m_goMenu; }
    QAction *newChatAction() const { return m_newChat; }
    QAction *settingsAction() const { return m_settings; }
    QAction *checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction *signOutAction() const { return m_signOut; }
    QAction *summariseAction() const { return m_summarise; }
    QAction *searchAction() const { return m_search; }
    QAction *quitAction() const { return m_quit; }
    QAction *botInfoAction() const { return m_botInfo; }
    // Edit: each acts on the window's focused text field.
    QAction *undoAction() const { return m_undo; }
    QAction *redoAction() const { return m_redo; }
    QAction *cutAction() const { return m_cut; }
    QAction *copyAction() const { return m_copy; }
    QAction *pasteAction() const { return m_paste; }
    QAction *selectAllAction() const { return m_selectAll; }

    // Whether the on-device language model can summarise, as the services say; "Summarise
    // Thread" exists only then. Asked every time the commands are re-evaluated.
    bool languageModelAvailable() const;

    // The preferences key of the frame a window leaves behind for the next launch.
    static inline const QString frameKey = QStringLiteral("mainWindowGeometry");
    // Takes the frame the last window left (size, place, maximised), fitted to the screens there
    // are now, and from then on leaves its own: after a move or resize settles, and on close.
    // Call before the window is shown.
    void keepFrame();
    bool keepsFrame() const { return m_keepsFrame; }

    // Enables and shows the commands for the current state (phase, shown screen, model).
    void updateCommands();
    // Enables the Edit commands for what the focused text field can do now; Paste by what the
    // clipboard holds when `askClipboard`, else by whether the field takes text.
    void updateEditCommands(bool askClipboard = true);

signals:
    void settingsRequested();

protected:
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void saveFrame();
    // Moves and shrinks the window (not below its minimum) onto the screen it is mostly on.
    void fitIntoScreen();
    void buildMenus();
    void followThemeInMenus();
    void screenChanged();
    // The detail's "summarise" flag, when the shown chat publishes one.
    QObject *summariseTarget() const;
    // The shown chat, when its bot is known (Bot Info acts on it).
    MacChatView *botInfoTarget() const;
    // The window's focused text field (a line edit, a text edit or a selectable label), if any:
    // the widget that had focus before a menu opened.
    QWidget *editTarget() const;
    QAction *addEditCommand(const QString &title, QKeySequence::StandardKey key, const char *slot);

    QPointer<Session> m_session;
    AppServices m_services;
    RootView *m_root = nullptr;

    QMenu *m_fileMenu = nullptr;
    QMenu *m_editMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    QMenu *m_goMenu = nullptr;
    QAction *m_newChat = nullptr;
    QAction *m_settings = nullptr;
    QAction *m_checkForUpdates = nullptr;
    QAction *m_signOut = nullptr;
    QAction *m_summarise = nullptr;
    QAction *m_search = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_botInfo = nullptr;
    QAction *m_undo = nullptr;
    QAction *m_redo = nullptr;
    QAction *m_cut = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_paste = nullptr;
    QAction *m_selectAll = nullptr;
    bool m_keepsFrame = false;
    bool m_shownOnce = false;
    QTimer *m_frameSave = nullptr;
};
