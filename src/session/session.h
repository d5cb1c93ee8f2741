#pragma once
// The one process-wide store of shared state: the network and its cookie jar, the API client every
// request of the client passes through, the phase and the live connection, the needs, and the
// parts: the account (who is signed in), the event streams, the board and the directory that
// holds the organisation's bots and rooms. Lives on the GUI thread until the process ends, so it
// outlives every store and view made for it.

#include "client/apiclient.h"
#include "client/models.h"
#include "session/account.h"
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
    const Needs &needs() const { return m_needs; }
    void setNeeds(Needs needs); // always notifies
    // Who is signed in: sign-in and sign-out, the user, their preferences and pinned bots.
    Account *account() const { return m_account; }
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

    // ---- Small requests ----------------------------------------------------------------------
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
    void phaseChanged(Session::Phase phase);
    void connectionChanged(Session::Connection connection);
    void needsChanged();

private:
    QNetworkAccessManager *m_network = nullptr;
    CookieJar *m_cookies = nullptr;
    ApiClient *m_api = nullptr;
    WidgetSync *m_widgetSync = nullptr;
    Directory *m_directory = nullptr;
    EventStream *m_events = nullptr;
    Board *m_board = nullptr;
    Account *m_account = nullptr;

    Phase m_phase = Phase::loading;
    Connection m_connection = Connection::online;
    std::optional<QString> m_deviceToken;
    std::optional<PushTarget> m_pushTarget;
    bool m_composeOnOpen = false;
    std::optional<QString> m_openThread;
    Needs m_needs;

    // Overlapping loads: a reply is stored only when no request started after it has stored.
    quint64 m_needsStarted = 0, m_needsStored = 0;
};

// The "Sign Out…" action shared by the menu, the palette and the settings: starts signing
// `session` out without waiting for it.
void startSignOut(Session *session);
