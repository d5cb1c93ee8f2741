#include "platform/singleinstance.h"

#include "platform/timescale.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char lockName[] = "instance.lock";
const char socketName[] = "instance.socket";
// What the holder says once it has taken a request.
const char takenReply[] = "ok\n";
// A later launch waits this long in all for the holder's answer, connecting again while the holder
// is between taking its lock and listening (a few system calls), this far apart. Not scaled: it
// bounds another process's answer.
constexpr std::chrono::milliseconds answerBound{1000};
constexpr std::chrono::milliseconds connectPause{10};
// The holder lets go of a connection that has said nothing for this long (scaled).
constexpr int idleMs = 1000;
constexpr int maxTokenBytes = 256;
constexpr int maxAnswerBytes = 16;

bool fillAddress(sockaddr_un &address, const QByteArray &path)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= int(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// A token is passed on only when it looks like one: printable, no spaces, short.
bool plausibleToken(const QByteArray &token)
{
    if (token.isEmpty() || token.size() > maxTokenBytes)
        return false;
    for (const char c : token)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

// For a connected local socket: whether the process at the other end (for a launch, the one that
// listens) runs as this user.
bool ownUsersPeer(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer
           && peer.uid == ::getuid();
}

// The folder, made private when it is not there; -1 unless it is a folder of this user's that
// nobody else may enter. One that others may enter is left as it is and not used: what they may
// have put in it is not ours to trust.
int openPrivateFolder(const QByteArray &path, QString &problem)
{
    const QString name = QFile::decodeName(path);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        problem = QStringLiteral("cannot make %1: %2").arg(name, qt_error_string(errno));
        return -1;
    }
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        problem = errno == ELOOP || errno == ENOTDIR
                      ? QStringLiteral("%1 is not a folder").arg(name)
                      : QStringLiteral("cannot open %1: %2").arg(name, qt_error_string(errno));
        return -1;
    }
    struct stat info {};
    if (::fstat(dir, &info) != 0)
        problem = QStringLiteral("cannot read %1: %2").arg(name, qt_error_string(errno));
    else if (info.st_uid != ::getuid())
        problem = QStringLiteral("%1 is not this user's").arg(name);
    else if ((info.st_mode & 077) != 0)
        problem = QStringLiteral("%1 is open to other users (mode %2)")
                      .arg(name)
                      .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
    else
        return dir;
    ::close(dir);
    return -1;
}

// The lock file in `dir`, a regular file of this user's; -1 otherwise.
int openLock(int dir, const QString &name, QString &problem)
{
    // Not blocking, should it be something else than a file.
    const int lock = ::openat(dir, lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (lock < 0) {
        problem = errno == ELOOP ? QStringLiteral("%1 is a link").arg(name)
                                 : QStringLiteral("cannot open %1: %2").arg(name, qt_error_string(errno));
        return -1;
    }
    struct stat info {};
    if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        problem = QStringLiteral("%1 is not a file of this user's").arg(name);
        ::close(lock);
        return -1;
    }
    return lock;
}

bool lockTaken(int lock)
{
    return ::flock(lock, LOCK_EX | LOCK_NB) == 0;
}

enum class Attempt {
    answered,
    again,  // nothing heard yet: it may still come
    failed, // nothing will come
};

// One connection to the holder: the request, then its answer by `deadline`.
Attempt askOnce(const sockaddr_un &address, const QByteArray &request, std::chrono::steady_clock::time_point deadline,
                QString &why)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = qt_error_string(errno);
        return Attempt::failed;
    }
    const auto closed = qScopeGuard([fd] { ::close(fd); });
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        switch (errno) {
        case ENOENT:
            why = QStringLiteral("it has no socket");
            return Attempt::again;
        case ECONNREFUSED:
            why = QStringLiteral("nothing listens on its socket");
            return Attempt::again;
        case EAGAIN:
            why = QStringLiteral("it takes no more connections");
            return Attempt::again;
        default:
            why = qt_error_string(errno);
            return Attempt::failed;
        }
    }
    // In the user's own folder, yet: the token is handed to the user's own process only.
    if (!ownUsersPeer(fd)) {
        why = QStringLiteral("its socket is another user's");
        return Attempt::failed;
    }
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        why = QStringLiteral("it closed the connection without an answer");
        return Attempt::again;
    }
    QByteArray reply;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&readable, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            why = QStringLiteral("no answer within a second");
            return Attempt::again;
        }
        char chunk[maxAnswerBytes];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            why = QStringLiteral("it closed the connection without an answer");
            return Attempt::again;
        }
        reply.append(chunk, got);
        const qsizetype end = reply.indexOf('\n');
        if (end >= 0 && reply.left(end + 1) == takenReply)
            return Attempt::answered;
        if (end >= 0 || reply.size() > maxAnswerBytes) {
            why = QStringLiteral("it answered what no client says");
            return Attempt::failed;
        }
    }
}

void drop(QLocalSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}

} // namespace

QString SingleInstance::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/vantrel");
}

SingleInstance::SingleInstance(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance()
{
    delete m_server.data();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_lock >= 0)
        ::close(m_lock);
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_lock >= 0)
        return Claim::first;
    m_problem.clear();
    if (m_folder.isEmpty())
        return Claim::unguarded;
    const QByteArray folder = QFile::encodeName(m_folder);
    const int dir = openPrivateFolder(folder, m_problem);
    if (dir < 0)
        return Claim::unguarded;
    const int lock = openLock(dir, QFile::decodeName(folder + '/' + lockName), m_problem);
    ::close(dir);
    if (lock < 0)
        return Claim::unguarded;
    if (!lockTaken(lock)) {
        if (errno != EWOULDBLOCK) {
            m_problem =
                QStringLiteral("cannot lock %1/%2: %3").arg(m_folder, QLatin1String(lockName), qt_error_string(errno));
            ::close(lock);
            return Claim::unguarded;
        }
        const Asked asked = ask(lock);
        if (asked != Asked::lockFree) {
            ::close(lock);
            return asked == Asked::shown ? Claim::second : Claim::unanswered;
        }
        m_problem.clear();
    }
    m_lock = lock;
    // Bound and listening at once, so a later launch's request waits in the backlog while the
    // toolkit starts; listen() hands the socket to the event loop.
    const QByteArray path = folder + '/' + socketName;
    sockaddr_un address{};
    if (!fillAddress(address, path))
        return Claim::first;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Claim::first;
    // A socket left by a launch that ended: ours now that we hold the lock.
    ::unlink(path.constData());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, maxPending) != 0) {
        ::close(fd);
        return Claim::first;
    }
    ::chmod(path.constData(), 0600);
    m_listenFd = fd;
    return Claim::first;
}

SingleInstance::Asked SingleInstance::ask(int lock)
{
    sockaddr_un address{};
    if (!fillAddress(address, QFile::encodeName(m_folder) + '/' + socketName)) {
        m_problem = QStringLiteral("the path of its socket is too long");
        return lockTaken(lock) ? Asked::lockFree : Asked::unanswered;
    }
    QByteArray request = "show";
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (plausibleToken(token))
        request += ' ' + token;
    request += '\n';
    const auto deadline = std::chrono::steady_clock::now() + answerBound;
    for (;;) {
        const Attempt attempt = askOnce(address, request, deadline, m_problem);
        if (attempt == Attempt::answered)
            return Asked::shown;
        // Not answered: the holder may have ended meanwhile.
        if (lockTaken(lock))
            return Asked::lockFree;
        if (attempt == Attempt::failed || std::chrono::steady_clock::now() + connectPause >= deadline)
            return Asked::unanswered;
        std::this_thread::sleep_for(connectPause);
    }
}

bool SingleInstance::listen()
{
    if (m_server)
        return m_server->isListening();
    if (m_listenFd < 0)
        return false;
    QObject *owner = QCoreApplication::instance();
    if (!owner)
        return false;
    m_server = new QLocalServer(owner);
    m_server->setMaxPendingConnections(maxPending);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (!m_server->listen(qintptr(m_listenFd))) {
        delete m_server.data();
        return false;
    }
    // The server owns the socket now.
    m_listenFd = -1;
    return true;
}

bool SingleInstance::listening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!ownUsersPeer(int(socket->socketDescriptor()))) {
            drop(socket);
            continue;
        }
        // At the budget the connection that has waited longest makes room, so that a few that say
        // nothing keep no launch out.
        if (m_pending.size() >= maxPending)
            drop(m_pending.takeFirst());
        m_pending.append(socket);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_pending.removeOne(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        QTimer::singleShot(timescale::ms(idleMs), socket, [socket] { drop(socket); });
        onReadable(socket);
    }
}

void SingleInstance::onReadable(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxRequestBytes)
            drop(socket);
        return;
    }
    const QByteArray line = socket->readLine(maxRequestBytes + 1).trimmed();
    // Said: no longer waiting, nor heard again.
    m_pending.removeOne(socket);
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const qsizetype space = line.indexOf(' ');
    if (line.left(space < 0 ? line.size() : space) != "show") {
        drop(socket);
        return;
    }
    const QByteArray token = space < 0 ? QByteArray() : line.mid(space + 1);
    const QPointer<QLocalSocket> asker = socket;
    emit showRequested(plausibleToken(token) ? token : QByteArray());
    // Taken: the launch may go.
    if (asker) {
        asker->write(takenReply);
        asker->disconnectFromServer();
    }
}
