#pragma once
// Who is signed in on a session: the boots, sign-in and sign-out, the local reset, the user the
// service says we are, their preferences and the bots they pinned, with the rules that decide the
// pins before the service has a list. Made by its session, as its child.

#include "client/apierror.h"
#include "client/models.h"
#include "client/sentat.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class Session;

class Account : public QObject {
    Q_OBJECT
public:
    using Prefs = SessionPrefs;

    // The local copy of the pinned list ("a,b,c") and the id of the user it belongs to.
    static inline const QString pinnedBotsKey = QStringLiteral("pinnedBots");
    static inline const QString pinnedBotsUserKey = QStringLiteral("pinnedBotsUser");

    explicit Account(Session *session);

    // ---- Observed fields ----------------------------------------------------------------
    const std::optional<Me> &me() const { return m_me; }
    void setMe(std::optional<Me> me); // always notifies
    const std::optional<QStringList> &pinnedBots() const { return m_pinnedBots; }
    void setPinnedBotsField(std::optional<QStringList> ids);

    // ---- Sign-in ----------------------------------------------------------------------------
    // Asks the service who is signed in and sets the session's phase from the answer, unless a
    // newer word has come meanwhile: the answer to a later boot, a 401 to a request sent later,
    // or a local reset.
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
    // The service answered a request sent at `sentAt` with 401: the local reset, unless a newer
    // word on who is signed in has come since (a later boot's answer), or a reset already did it.
    void refused(SentAt sentAt);

    // ---- Preferences and pins -------------------------------------------------------------
    QCoro::Task<std::optional<Prefs>> loadPrefs();
    QCoro::Task<> setPinnedBots(QStringList ids);
    // The pinned bot ids: the service's list once known (even empty), else this machine's list
    // when it belongs to the signed-in user, else the default made from `bots` (the first
    // primary bot, then the first five others).
    QStringList pinnedIDs(const QList<Bot> &bots) const;
    // Pins or unpins one bot: locally at once, then on the service in the background.
    void togglePin(const QString &id, const QList<Bot> &bots);

    // Whose a reply is: the user signed in when its request started, and which sign-in that
    // was. A reply whose owner is no longer the current one is dropped, so nothing of one
    // user's lands in another's session.
    struct Owner {
        quint64 signIn = 0;
        std::optional<QString> user;
        friend bool operator==(const Owner &, const Owner &) = default;
    };
    Owner owner() const;

signals:
    // Sign-out has begun: the service is about to be told, the local reset follows. Nothing may
    // act for the user any more from here on.
    void signingOut();
    void launchBootFinished();
    void meChanged();
    void pinnedBotsChanged();
    // A boot had its answer and set the phase from it.
    void booted();
    // A local reset (sign-out, a 401) has cleared the user's data.
    void localReset();

private:
    // What resetLocal() and refused() clear.
    void clearLocal();
    // The pins of a user who never chose any: the first primary bot, then the first five others.
    static QStringList defaultPins(const QList<Bot> &bots);
    // This machine's pinned list, when it belongs to the signed-in user.
    std::optional<QStringList> localPins() const;

    Session *m_session;
    std::optional<Me> m_me;
    std::optional<QStringList> m_pinnedBots;
    bool m_launchBootRunning = false;
    bool m_launchBootUnclaimed = false;
    // Moved on by every local reset: sign-out and 401.
    quint64 m_signIn = 0;
    // When the question behind the newest word on who is signed in was asked: the last boot
    // answer or 401 taken, or the last local reset. An answer to an older question is dropped.
    SentAt m_knownAt;
    // Overlapping loads: a reply is stored only when no request started after it has stored.
    quint64 m_prefsStarted = 0, m_prefsStored = 0;
};
