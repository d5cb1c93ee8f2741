#include "devicejobs/jobledger.h"

#include "platform/privatefile.h"
#include "platform/timescale.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <deque>
#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 128 bits of the digest, in hex.
constexpr qsizetype keyLength = 32;
// "<key> <state>"
constexpr qsizetype lineLength = keyLength + 2;

bool isKey(QByteArrayView text)
{
    if (text.size() != keyLength)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Settled is final: a merge never takes it back.
JobLedger::State stronger(JobLedger::State a, JobLedger::State b)
{
    return a == JobLedger::State::settled || b == JobLedger::State::settled ? JobLedger::State::settled
                                                                            : JobLedger::State::started;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now, telling whether the close succeeded.
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The ledger's lock file, held while this lives. Never waits: busy while another client holds it.
class Lock {
public:
    explicit Lock(const QString &path)
        : m_fd(::open(native(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        struct stat st {};
        if (!m_fd.valid() || ::fstat(m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(m_fd.get(), 0600) != 0)
            return;
        int taken = 0;
        do
            taken = ::flock(m_fd.get(), LOCK_EX | LOCK_NB);
        while (taken != 0 && errno == EINTR);
        m_held = taken == 0;
        m_busy = !m_held && errno == EWOULDBLOCK;
    }
    bool held() const { return m_held; }
    bool busy() const { return m_busy; }

private:
    Fd m_fd; // closing it lets go of the lock
    bool m_held = false;
    bool m_busy = false;
};

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The whole file replaced by `bytes` and on disk: a temporary file beside it, synced, renamed into
// place, the folder synced. No link is followed, at either path.
bool writeDurably(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = native(path);
    const QByteArray temporary = native(path + QStringLiteral(".tmp"));
    struct stat st {};
    // What a crash left under the lock is stale; anything but a plain file is not ours to remove.
    if (::lstat(temporary.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || ::unlink(temporary.constData()) != 0)
            return false;
    } else if (errno != ENOENT) {
        return false;
    }
    Fd file(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return false;
    const bool written = ::fchmod(file.get(), 0600) == 0 && writeAll(file.get(), bytes) && ::fsync(file.get()) == 0
                         && file.close();
    const bool replaceable = ::lstat(target.constData(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT;
    if (!written || !replaceable || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    const Fd folder(::open(native(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.valid() && ::fsync(folder.get()) == 0;
}

} // namespace

JobLedger::JobLedger(QString path) : m_path(std::move(path))
{
    m_retry.setSingleShot(true);
    QObject::connect(&m_retry, &QTimer::timeout, &m_context, [this] { retry(); });
    load();
}

JobLedger::~JobLedger()
{
    // Starts still waiting do not happen; what is unsaved gets one try.
    m_claims.clear();
    if (m_unsaved) {
        QList<Claim> none;
        commit(none);
    }
}

QString JobLedger::defaultPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("vantrel/device-jobs"));
}

QByteArray JobLedger::keyOf(const QString &scope, const JobKey &job)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(scope.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(job.kind == JobKind::engine ? QByteArrayView("engine") : QByteArrayView("shell"));
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(job.id.toUtf8());
    return hash.result().toHex().left(keyLength);
}

std::optional<JobLedger::State> JobLedger::state(const QByteArray &key) const
{
    const auto it = m_states.constFind(key);
    if (it == m_states.cend())
        return std::nullopt;
    return *it;
}

void JobLedger::markStarted(const QByteArray &key, const QObject *context, std::function<void(Start)> done)
{
    QList<Claim> claims{Claim{key, context, std::move(done), QDeadlineTimer(lockWait)}};
    const bool waiting = std::any_of(m_claims.cbegin(), m_claims.cend(),
                                     [&](const Claim &claim) { return claim.key == key; });
    if (m_states.contains(key) || waiting) {
        claims.first().result = Start::known;
    } else if (!m_claims.isEmpty()) {
        // Behind those that wait already, written with them.
        m_claims.append(claims.takeFirst());
        return;
    } else if (commit(claims) == Commit::busy) {
        m_claims.append(claims.takeFirst());
        waitForLock();
        return;
    }
    tell(claims);
}

void JobLedger::withdraw(const QByteArray &key)
{
    m_claims.removeIf([&](const Claim &claim) { return claim.key == key; });
}

void JobLedger::markSettled(const QByteArray &key)
{
    set(key, State::settled);
    saveSoon();
}

void JobLedger::saveSoon()
{
    if (!m_unsaved || std::exchange(m_saveScheduled, true))
        return;
    // A burst of decisions costs one write.
    QTimer::singleShot(0, &m_context, [this] {
        m_saveScheduled = false;
        // A save that waits for the lock is retried already.
        if (m_unsaved && !m_saveDeadline)
            save();
    });
}

bool JobLedger::save()
{
    if (!m_unsaved)
        return true;
    QList<Claim> none;
    const Commit outcome = commit(none);
    if (outcome == Commit::busy) {
        if (!m_saveDeadline)
            m_saveDeadline = QDeadlineTimer(lockWait);
        waitForLock();
    }
    return outcome == Commit::written;
}

void JobLedger::waitForLock()
{
    if (!m_retry.isActive())
        m_retry.start(std::max(1, timescale::ms(retryMs)));
}

void JobLedger::retry()
{
    QList<Claim> claims = std::exchange(m_claims, {});
    claims.removeIf([](const Claim &claim) { return !claim.context; });
    if (claims.isEmpty() && !(m_saveDeadline && m_unsaved)) {
        m_saveDeadline.reset();
        return;
    }
    if (commit(claims) == Commit::busy) {
        // Past the bound a start fails closed, and what is unsaved waits for the next write.
        QList<Claim> expired;
        for (Claim &claim : claims)
            (claim.deadline.hasExpired() ? expired : m_claims).append(std::move(claim));
        if (m_saveDeadline && m_saveDeadline->hasExpired())
            m_saveDeadline.reset();
        if (!m_claims.isEmpty() || m_saveDeadline)
            waitForLock();
        tell(expired);
        return;
    }
    m_saveDeadline.reset();
    tell(claims);
}

void JobLedger::tell(QList<Claim> &claims)
{
    // A handler may start or settle other jobs; the ledger may even go with its owner.
    const QPointer<QObject> alive(&m_context);
    for (Claim &claim : claims) {
        if (!alive)
            return;
        if (claim.context && claim.done)
            claim.done(claim.result);
    }
}

JobLedger::Commit JobLedger::commit(QList<Claim> &claims)
{
    if (!privatefile::ensureFolder(QFileInfo(m_path).absolutePath()))
        return Commit::failed;
    const Lock lock(m_path + QStringLiteral(".lock"));
    if (lock.busy())
        return Commit::busy;
    if (!lock.held())
        return Commit::failed;
    // What the other clients wrote since: an unreadable file is never overwritten.
    const std::optional<QList<Entry>> onDisk = read(m_path);
    if (!onDisk)
        return Commit::failed;
    merge(*onDisk);
    for (Claim &claim : claims) {
        if (m_states.contains(claim.key)) {
            claim.result = Start::known;
            continue;
        }
        set(claim.key, State::started);
        claim.result = Start::recorded;
    }
    if (!m_unsaved)
        return Commit::written;
    QByteArray out;
    out.reserve(m_order.size() * (lineLength + 1));
    for (const QByteArray &key : std::as_const(m_order)) {
        out += key;
        out += ' ';
        out += char(m_states.value(key));
        out += '\n';
    }
    if (!writeDurably(m_path, out)) {
        for (Claim &claim : claims)
            if (claim.result == Start::recorded)
                claim.result = Start::unwritten;
        return Commit::failed;
    }
    m_dirty.clear();
    m_unsaved = false;
    return Commit::written;
}

void JobLedger::merge(const QList<Entry> &entries)
{
    QHash<QByteArray, State> states;
    states.reserve(entries.size() + m_states.size());
    for (const Entry &entry : entries)
        states.insert(entry.key, entry.state);
    // Oldest first: what only this ledger still knows, then the file's order, then what changed
    // here since the last write.
    QList<QByteArray> order;
    order.reserve(entries.size() + m_order.size());
    for (const QByteArray &key : std::as_const(m_order))
        if (!m_dirty.contains(key) && !states.contains(key))
            order.append(key);
    for (const Entry &entry : entries) {
        if (!m_dirty.contains(entry.key))
            order.append(entry.key);
        const auto mine = m_states.constFind(entry.key);
        if (mine == m_states.cend()) {
            if (entry.state == State::started)
                m_elsewhere.insert(entry.key);
        } else {
            states.insert(entry.key, stronger(entry.state, *mine));
        }
    }
    for (const QByteArray &key : std::as_const(m_order)) {
        if (m_dirty.contains(key))
            order.append(key);
        if (!states.contains(key))
            states.insert(key, m_states.value(key));
    }
    m_states = std::move(states);
    m_order = std::move(order);
    trim();
}

void JobLedger::set(const QByteArray &key, State state)
{
    const auto it = m_states.constFind(key);
    if (it != m_states.cend() && *it == state)
        return;
    if (it != m_states.cend())
        m_order.removeOne(key);
    m_states.insert(key, state);
    m_order.append(key);
    m_dirty.insert(key);
    trim();
    m_unsaved = true;
}

void JobLedger::trim()
{
    if (m_order.size() <= capacity)
        return;
    qsizetype excess = -capacity;
    for (const QByteArray &key : std::as_const(m_order))
        if (m_states.value(key) == State::settled)
            ++excess;
    // The oldest settled entries go; a start stays until its end is handled.
    m_order.removeIf([&](const QByteArray &key) {
        if (excess <= 0 || m_states.value(key) != State::settled)
            return false;
        --excess;
        m_states.remove(key);
        m_dirty.remove(key);
        m_elsewhere.remove(key);
        return true;
    });
}

void JobLedger::load()
{
    const std::optional<QList<Entry>> entries = read(m_path);
    if (!entries)
        return;
    for (const Entry &entry : *entries) {
        m_states.insert(entry.key, entry.state);
        m_order.append(entry.key);
    }
}

std::optional<QList<JobLedger::Entry>> JobLedger::read(const QString &path)
{
    // Non-blocking, so that a pipe put at the path cannot hold the client.
    const Fd file(::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid())
        return errno == ENOENT ? std::optional(QList<Entry>()) : std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;

    // Line by line through a small buffer; a line of any other length is not an entry. A key
    // written twice counts once, at its final state: settled is final.
    qint64 at = 0;
    QHash<QByteArray, qint64> started;                 // the line of each
    std::deque<std::pair<QByteArray, qint64>> settled; // the newest, oldest first
    QSet<QByteArray> settledKeys;
    const auto take = [&](QByteArrayView line) {
        if (line.size() != lineLength || line.at(keyLength) != ' ' || !isKey(line.first(keyLength)))
            return;
        const char state = line.at(keyLength + 1);
        if (state != char(State::started) && state != char(State::settled))
            return;
        const QByteArray key = line.first(keyLength).toByteArray();
        ++at;
        if (settledKeys.contains(key))
            return;
        if (state == char(State::started)) {
            if (!started.contains(key))
                started.insert(key, at);
            return;
        }
        started.remove(key);
        settled.emplace_back(key, at);
        settledKeys.insert(key);
        if (settled.size() > size_t(capacity)) {
            settledKeys.remove(settled.front().first);
            settled.pop_front();
        }
    };
    char buffer[4096];
    QByteArray line;
    bool overlong = false;
    qint64 scanned = 0;
    while (scanned < scanLimit) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        scanned += n;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                if (!overlong)
                    take(line);
                line.clear();
                overlong = false;
            } else if (!overlong && line.size() < lineLength) {
                line += buffer[i];
            } else {
                overlong = true;
            }
        }
    }
    if (!overlong && scanned < scanLimit)
        take(line);

    // In the file's order.
    QList<std::pair<qint64, QByteArray>> starts;
    starts.reserve(started.size());
    for (auto it = started.cbegin(); it != started.cend(); ++it)
        starts.append({it.value(), it.key()});
    std::sort(starts.begin(), starts.end());
    QList<Entry> out;
    out.reserve(starts.size() + qsizetype(settled.size()));
    auto start = starts.cbegin();
    auto end = settled.cbegin();
    while (start != starts.cend() || end != settled.cend()) {
        if (end == settled.cend() || (start != starts.cend() && start->first < end->second))
            out.append(Entry{(start++)->second, State::started});
        else
            out.append(Entry{(end++)->first, State::settled});
    }
    return out;
}
