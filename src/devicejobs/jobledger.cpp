#include "devicejobs/jobledger.h"

#include "platform/privatefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace {

// 128 bits of the digest, in hex.
constexpr qsizetype keyLength = 32;

bool isKey(const QByteArray &text)
{
    if (text.size() != keyLength)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

JobLedger::JobLedger(QString path) : m_path(std::move(path)) { load(); }

JobLedger::~JobLedger()
{
    if (m_unsaved)
        save();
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

bool JobLedger::markStarted(const QByteArray &key)
{
    set(key, State::started);
    return save();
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
        if (m_unsaved)
            save();
    });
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
    while (m_order.size() > capacity)
        m_states.remove(m_order.takeFirst());
    m_unsaved = true;
}

void JobLedger::load()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileSize)
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2 || !isKey(parts.at(0)) || parts.at(1).size() != 1)
            continue;
        const char state = parts.at(1).at(0);
        if (state == char(State::started))
            set(parts.at(0), State::started);
        else if (state == char(State::settled))
            set(parts.at(0), State::settled);
    }
    m_unsaved = false;
}

bool JobLedger::save()
{
    QByteArray out;
    out.reserve(m_order.size() * (keyLength + 3));
    for (const QByteArray &key : std::as_const(m_order)) {
        out += key;
        out += ' ';
        out += char(m_states.value(key));
        out += '\n';
    }
    if (!privatefile::writeIfChanged(m_path, out))
        return false;
    m_unsaved = false;
    return true;
}
