#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

const char lockName[] = "instance.lock";
const char socketName[] = "instance.socket";
// Between a first launch taking the lock and binding its socket lie a few system calls; a later
// launch that comes in between tries again this often, this far apart.
constexpr int connectTries = 20;
constexpr long connectPauseNs = 10 * 1000 * 1000;
constexpr int maxTokenBytes = 256;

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

// The folder, made private when it is not there; -1 unless it is a folder of this user's that
// nobody else may enter.
int openPrivateFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return -1;
    struct stat info {};
    if (::fstat(dir, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || ((info.st_mode & 077) != 0 && ::fchmod(dir, 0700) != 0)) {
        ::close(dir);
        return -1;
    }
    return dir;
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
    if (m_folder.isEmpty())
        return Claim::unguarded;
    const QByteArray folder = QFile::encodeName(m_folder);
    const int dir = openPrivateFolder(folder);
    if (dir < 0)
        return Claim::unguarded;
    const int lock = ::openat(dir, lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    if (lock < 0)
        return Claim::unguarded;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(lock);
        if (!held)
            return Claim::unguarded;
        ask();
        return Claim::second;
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

bool SingleInstance::ask() const
{
    sockaddr_un address{};
    if (!fillAddress(address, QFile::encodeName(m_folder) + '/' + socketName))
        return false;
    QByteArray request = "show";
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (plausibleToken(token))
        request += ' ' + token;
    request += '\n';
    for (int attempt = 0; attempt < connectTries; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            const bool sent = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
            ::close(fd);
            return sent;
        }
        const int error = errno;
        ::close(fd);
        if (error != ENOENT && error != ECONNREFUSED)
            return false;
        const timespec pause{0, connectPauseNs};
        ::nanosleep(&pause, nullptr);
    }
    return false;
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
        if (m_pending >= maxPending) {
            // Only the same user can connect; one who floods it gets nothing more.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_pending;
        connect(socket, &QObject::destroyed, this, [this] { --m_pending; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        onReadable(socket);
    }
}

void SingleInstance::onReadable(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxRequestBytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const QByteArray line = socket->readLine(maxRequestBytes + 1).trimmed();
    socket->abort();
    socket->deleteLater();
    const qsizetype space = line.indexOf(' ');
    if (line.left(space < 0 ? line.size() : space) != "show")
        return;
    const QByteArray token = space < 0 ? QByteArray() : line.mid(space + 1);
    emit showRequested(plausibleToken(token) ? token : QByteArray());
}
