#pragma once
// One client per user and desktop session. The first launch takes a lock in the user's runtime
// folder ("$XDG_RUNTIME_DIR/vantrel/instance.lock", flock'd, so it goes with the process however
// that ends) and listens on a local socket beside it; a later launch finds the lock taken, asks the
// holder through the socket to show its window, and exits. A lock in a folder rather than a name on
// the session bus: deciding needs no bus connection, which may wait on the bus daemon, and holds
// where there is no bus at all.
//
// claim() runs first thing in main(), before the toolkit starts: a few system calls, and for a
// later launch one local connect. listen() follows once the application object exists.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,     // this process holds the lock: run, and listen()
        second,    // another holds it and was asked to show its window: exit
        unguarded, // no private runtime folder to lock in: run as before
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

    static constexpr int maxPending = 8; // connections still to say what they want
    static constexpr int maxRequestBytes = 512;

signals:
    // A later launch asked for the window; `activationToken` is the activation token its desktop
    // gave it (XDG_ACTIVATION_TOKEN), empty when it had none.
    void showRequested(const QByteArray &activationToken);

private:
    void onConnection();
    void onReadable(QLocalSocket *socket);
    bool ask() const;

    QString m_folder;
    int m_lock = -1;
    int m_listenFd = -1;             // bound and listening until listen() hands it over
    QPointer<QLocalServer> m_server; // the application's: it goes before the toolkit does
    int m_pending = 0;
};
