#pragma once
// The signed-in main window: the sidebar of bots and rooms beside the detail column, with the
// connection banner over the detail and the command palette on demand. It turns what the
// navigator asks for (a selection, a new thread, a pending thread) into the chat or room shown.

#include "app/appservices.h"
#include "app/navigator.h"
#include "palette/commandpalette.h"
#include "session/session.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class ConnectionBanner;
class QSplitter;
class QVariantAnimation;

// What a bot's chat view is built with. A new identity means a freshly built view.
struct ChatViewArgs {
    QString botID;
    std::optional<QString> threadID;
    bool newThread = false;
    QString identity;
    friend bool operator==(const ChatViewArgs &, const ChatViewArgs &) = default;
};

// The detail shown while the chat and room screens are not part of the app: an empty pane that
// carries what it would be built with.
class EmptyDetail : public QWidget {
    Q_OBJECT
public:
    EmptyDetail(const QString &identity, QWidget *parent = nullptr);
    QString identity() const { return m_identity; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_identity;
};

// The command palette's place over the window: it fades in and out and holds the palette of
// the current showing, a fresh one each time.
class PalettePanel : public QWidget {
    Q_OBJECT
public:
    explicit PalettePanel(QWidget *parent = nullptr);

    CommandPalette *palette() const { return m_palette; }
    void setPalette(CommandPalette *palette);

signals:
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<CommandPalette> m_palette;
};

class MainSplit : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarMinWidth = 280;
    static constexpr int sidebarIdealWidth = 300;
    static constexpr int sidebarMaxWidth = 340;
    static constexpr double paletteInSeconds = 0.15;
    static constexpr double paletteOutSeconds = 0.12;
    // What floats over the window keeps this far from its edges, and this far below the detail's
    // header bar.
    static constexpr int floatingInset = 16;
    static constexpr int floatingGap = 8;

    struct Opened {
        QString bot;
        QString thread;
        friend bool operator==(const Opened &, const Opened &) = default;
    };

    // Its chats get the images and cards of `services`.
    MainSplit(Session *session, Navigator *navigator, AppServices services = {}, QWidget *parent = nullptr);

    Navigator *navigator() const { return m_nav; }

    // The palette flag the "Search…" command and the sidebar's search button set.
    bool palette() const { return m_palette; }
    void setPalette(bool shown);
    const std::optional<QUuid> &newThread() const { return m_newThread; }
    void setNewThread(std::optional<QUuid> request);
    const std::optional<Opened> &opened() const { return m_opened; }

    // From a device-job card: show bot B, on thread T when given, else in a new chat (one of B's that
    // is open stays), the chat of no thread where B's jobs of no thread show.
    void open(const QString &bot, const std::optional<QString> &thread);
    // From the command palette: show S with no fixed thread and no new-thread request.
    void selectFromPalette(const MacSelection &selection);

    // The chat view's arguments for the selected bot; absent when no bot is selected.
    std::optional<ChatViewArgs> chatArgs() const;
    // The widget in the detail column, and its identity ("" for the empty selection).
    QWidget *detail() const { return m_detail; }
    QString detailIdentity() const { return m_detailKey; }
    QWidget *sidebar() const { return m_sidebar; }
    // The device jobs floating over the window, when the app has them.
    QWidget *floatingJobs() const { return m_floating; }
    // Where what floats may start: below the detail's header bar and the banner.
    int floatingTop() const;
    QSplitter *splitter() const { return m_splitter; }
    ConnectionBanner *banner() const { return m_banner; }
    PalettePanel *palettePanel() const { return m_palettePanel; }

    static QString pickText();

signals:
    void paletteChanged(bool shown);
    void detailChanged();
    void settingsRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setOpened(std::optional<Opened> opened);
    void navigatorChanged();
    void processNavigator();
    void selectionChanged();
    void newThreadChanged();
    void pendingThreadChanged();
    void newThreadTokenChanged();
    void updateDetail();
    void layoutOverlays();
    void placeFloating();
    // The widgets of the detail's header bar (its title, its trailing buttons) and the banner.
    QList<QWidget *> headerBar() const;
    void watchDetail();
    void coverFloating();
    void animatePalette(bool shown);

    QPointer<Session> m_session;
    AppServices m_services;
    QPointer<Navigator> m_nav;
    bool m_palette = false;
    std::optional<QUuid> m_newThread;
    std::optional<Opened> m_opened;
    bool m_appeared = false;
    // The navigator's values as the handlers last saw them.
    std::optional<MacSelection> m_seenSelection;
    std::optional<QString> m_seenPending;
    qint64 m_seenToken = 0;
    bool m_navigatorScheduled = false;

    QSplitter *m_splitter = nullptr;
    QWidget *m_sidebar = nullptr;
    QWidget *m_detailColumn = nullptr;
    QPointer<QWidget> m_detail;
    QString m_detailKey;
    ConnectionBanner *m_banner = nullptr;
    PalettePanel *m_palettePanel = nullptr;
    QPointer<QWidget> m_floating;
    QVariantAnimation *m_paletteFade = nullptr;
};
