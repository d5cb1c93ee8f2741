#pragma once
// One client per user and desktop session. The first launch takes a lock in the user's runtime
// folder ("$XDG_RUNTIME_DIR/vantrel/instance.lock", flock'd, so it goes with the process however
// that ends) and listens on a local socket beside it; a later launch finds the lock taken, asks the
// holder through the socket to show its window, and exits once the holder answers. Without an
// answer within a second it takes the lock if that came free meanwhile, else it says why and exits
// non-zero rather than exit having shown nothing. A lock in a folder rather than a name on the
// session bus: deciding needs no bus connection, which may wait on the bus daemon, and holds where
// there is no bus at all. Only a folder and a lock file of the user's alone are trusted, and each
// side talks only to a peer of the same user.
//
// claim() runs first thing in main(), before the toolkit starts: a few system calls, and for a
// later launch a local connect and a wait of at most a second. listen() follows once the
// application object exists.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,      // this process holds the lock: run, and listen()
        second,     // another holds it and showed its window: exit
        unanswered, // another holds it but did not answer: say why (problem()) and exit non-zero
        unguarded,  // no private runtime folder to lock in: run as before, saying why when problem() does
    };

    // "$XDG_RUNTIME_DIR/vantrel"; empty without a runtime folder.
    static QString defaultFolder();

    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or asks its holder to show. Needs no QCoreApplication.
    Claim claim();
    // After claim() gave `first` and once the application exists: takes show requests.
    bool listen();
    bool listening() const;
    // Why the claim gave `unanswered` or `unguarded`, as a clause for one line on stderr; empty
    // when there is nothing to say.
    QString problem() const { return m_problem; }

    // Connections still to say what they want; one more lets go of the one that waited longest.
    static constexpr int maxPending = 8;
    static constexpr int maxRequestBytes = 512;

signals:
    // A later launch asked for the window; `activationToken` is the activation token its desktop
    // gave it (XDG_ACTIVATION_TOKEN), empty when it had none.
    void showRequested(const QByteArray &activationToken);

private:
    enum class Asked {
        shown,
        lockFree, // no answer, but the holder has ended meanwhile: the lock is ours
        unanswered,
    };
    Asked ask(int lock);
    void onConnection();
    void onReadable(QLocalSocket *socket);

    QString m_folder;
    QString m_problem;
    int m_lock = -1;
    int m_listenFd = -1;             // bound and listening until listen() hands it over
    QPointer<QLocalServer> m_server; // the application's: it goes before the toolkit does
    QList<QLocalSocket *> m_pending; // connections still to say what they want, oldest first
};
