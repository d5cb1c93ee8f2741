#pragma once
// The one process-wide store of shared state: who is signed in, the live connection, the change
// counters the board moves, working and pinned bots, the needs, and the directory that holds the
// organisation's bots and rooms. Every request of the client passes through it. Lives on the GUI
// thread until the process ends.

#include "client/apiclient.h"
#include "client/models.h"
#include "session/board.h"
#include "session/eventstream.h"
#include "session/needs.h"
#include "session/sseparser.h"
#include "session/widgetsnapshot.h"
#include "session/widgetsync.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class CookieJar;
class Directory;

class Session : public QObject {
    Q_OBJECT
public:
    enum class Phase { loading, offline, signedOut, noOrg, ready };
    Q_ENUM(Phase)
    enum class Connection { online, offline, reconnecting };
    Q_ENUM(Connection)

    struct PushTarget {
        std::optional<QString> bot;
        std::optional<QString> thread;
        std::optional<QString> room;
        bool page = false;
        bool compose = false;
        friend bool operator==(const PushTarget &, const PushTarget &) = default;
    };
    using Needs = SessionNeeds;
    using Prefs = SessionPrefs;

    // The shared instance (`Session.shared`), made on first use.
    static Session *instance();

    // A store of its own with its own network stack; the app uses instance(). Tests make
    // fresh ones; cookieJarPath empty means the default file.
    explicit Session(const QString &cookieJarPath = {}, QObject *parent = nullptr);
    ~Session() override;

    QNetworkAccessManager *network() const { return m_network; }
    CookieJar *cookieJar() const { return m_cookies; }
    ApiClient *api() const { return m_api; }

    // ---- Observed fields ----------------------------------------------------------------
    Phase phase() const { return m_phase; }
    void setPhase(Phase phase);
    const std::optional<Me> &me() const { return m_me; }
    void setMe(std::optional<Me> me); // always notifies
    Connection connection() const { return m_connection; }
    void setConnection(Connection connection);
    const std::optional<QString> &deviceToken() const { return m_deviceToken; }
    void setDeviceToken(std::optional<QString> token);
    const std::optional<PushTarget> &pushTarget() const { return m_pushTarget; }
    void setPushTarget(std::optional<PushTarget> target);
    bool composeOnOpen() const { return m_composeOnOpen; }
    void setComposeOnOpen(bool on);
    const std::optional<QString> &openThread() const { return m_openThread; }
    void setOpenThread(std::optional<QString> id);
    const std::optional<QStringList> &pinnedBots() const { return m_pinnedBots; }
    void setPinnedBotsField(std::optional<QStringList> ids);
    const Needs &needs() const { return m_needs; }
    void setNeeds(Needs needs); // always notifies
    // The organisation's bots and rooms, one copy for every view of this session.
    Directory *directory() const { return m_directory; }
    // The event streams of this session: the board's and every live window's.
    EventStream *events() const { return m_events; }
    // The organisation-wide stream of changes and what it says.
    Board *board() const { return m_board; }

    // ---- Plain fields ----------------------------------------------------------------------
    std::optional<QString> jumpTo;
    const std::optional<WidgetSnapshot> &lastSnapshot() const { return m_widgetSync->lastSnapshot(); }

    // ---- Rights ---------------------------------------------------------------------------
    bool canApprove() const;
    bool canEdit(const Room &room) const;
    bool canEdit(const ChatThread &thread) const;

    // ---- Requests -------------------------------------------------------------------------
    // `cancelWith`: the request is aborted when that object is destroyed first.
    template <class T>
    QCoro::Task<Result<Reply<T>>> request(QString path, QByteArray method = "GET",
                                          std::optional<QJsonObject> body = std::nullopt, QObject *cancelWith = nullptr)
    {
        return m_api->request<T>(std::move(path), std::move(method), std::move(body), cancelWith);
    }
    QCoro::Task<Result<Attachment>> upload(QByteArray data, QString filename, QString mime,
                                           std::function<void(double)> progress = {});

    // ---- Sign-in ----------------------------------------------------------------------------
    // Asks the service who is signed in and sets the phase from the answer.
    QCoro::Task<> boot();
    // The boot the app starts at launch, while its first window is still being built. The first
    // root view to appear takes it over (takeLaunchBoot) instead of asking a second time.
    void startLaunchBoot();
    bool takeLaunchBoot();
    bool launchBootRunning() const { return m_launchBootRunning; }
    // The "throwing" operations return the error, or nothing on success.
    QCoro::Task<std::optional<Error>> signIn(QString email, QString password);
    QCoro::Task<std::optional<Error>> sendCode(QString email);
    QCoro::Task<std::optional<Error>> verify(QString email, QString code);
    // Ends the session on the service (best effort), deletes the cookies, resets locally. Emits
    // signingOut first, so that what acts for the user stops before the requests go out.
    QCoro::Task<> signOut();
    // Clears the user's data locally; the service is not asked.
    void resetLocal();

    // ---- Preferences and small requests ------------------------------------------------------
    QCoro::Task<std::optional<Prefs>> loadPrefs();
    QCoro::Task<> setPinnedBots(QStringList ids);
    QCoro::Task<std::optional<Error>> post(QString path, std::optional<QMap<QString, QString>> body = std::nullopt);
    QCoro::Task<std::optional<Error>> clearThreads(QString botId);

    // ---- Bots and needs -----------------------------------------------------------------------
    QCoro::Task<> loadNeeds();
    qint64 needsCount() const { return ::needsCount(m_needs); }
    static QList<JSON> mentions(const JSON &inbox) { return mentionsIn(inbox); }

    // Rebuilds the widget snapshot and writes it when it changed. WidgetSync runs it after every
    // assignment of the needs or the bots.
    void publishSnapshot() { m_widgetSync->publish(); }

    // ---- Live events --------------------------------------------------------------------------

signals:
    // Sign-out has begun: the service is about to be told, the local reset follows. Nothing may
    // act for the user any more from here on.
    void signingOut();
    void launchBootFinished();
    void phaseChanged(Session::Phase phase);
    void meChanged();
    void connectionChanged(Session::Connection connection);
    void deviceTokenChanged();
    void pushTargetChanged();
    void composeOnOpenChanged();
    void openThreadChanged();
    void pinnedBotsChanged();
    void needsChanged();
    // A boot had its answer and set the phase from it.
    void booted();
    // A local reset (sign-out, a 401) has cleared the user's data.
    void localReset();

private:
    friend class Directory;

    // Whose a reply is: the user signed in when its request started, and which sign-in that
    // was. A reply whose owner is no longer the current one is dropped, so nothing of one
    // user's lands in another's session.
    struct Owner {
        quint64 signIn = 0;
        std::optional<QString> user;
        friend bool operator==(const Owner &, const Owner &) = default;
    };
    Owner owner() const;

    QNetworkAccessManager *m_network = nullptr;
    CookieJar *m_cookies = nullptr;
    ApiClient *m_api = nullptr;
    WidgetSync *m_widgetSync = nullptr;
    Directory *m_directory = nullptr;
    EventStream *m_events = nullptr;
    Board *m_board = nullptr;

    Phase m_phase = Phase::loading;
    bool m_launchBootRunning = false;
    bool m_launchBootUnclaimed = false;
    std::optional<Me> m_me;
    Connection m_connection = Connection::online;
    std::optional<QString> m_deviceToken;
    std::optional<PushTarget> m_pushTarget;
    bool m_composeOnOpen = false;
    std::optional<QString> m_openThread;
    std::optional<QStringList> m_pinnedBots;
    Needs m_needs;

    // Moved on by every local reset: sign-out and 401.
    quint64 m_signIn = 0;
    // Overlapping loads: a reply is stored only when no request started after it has stored.
    quint64 m_needsStarted = 0, m_needsStored = 0;
    quint64 m_prefsStarted = 0, m_prefsStored = 0;
};

// The "Sign Out…" action shared by the menu, the palette and the settings.
void signOutOnMainActor();
