#pragma once
// What the main window shows, and the one object through which anything in the app changes it.

#include <QHashFunctions>
#include <QObject>
#include <QString>

#include <optional>

struct MacSelection {
    enum class Kind { bot, room };
    Kind kind = Kind::bot;
    QString id;

    static MacSelection bot(const QString &id) { return {Kind::bot, id}; }
    static MacSelection room(const QString &id) { return {Kind::room, id}; }
    bool isBot() const { return kind == Kind::bot; }
    bool isRoom() const { return kind == Kind::room; }

    friend bool operator==(const MacSelection &, const MacSelection &) = default;
};

inline size_t qHash(const MacSelection &s, size_t seed = 0)
{
    return qHashMulti(seed, s.kind == MacSelection::Kind::bot ? 0 : 1, s.id);
}

class Navigator : public QObject {
    Q_OBJECT
public:
    // The process-wide navigator (`Navigator.shared`).
    static Navigator *instance();
    explicit Navigator(QObject *parent = nullptr) : QObject(parent) {}

    const std::optional<MacSelection> &selection() const { return m_selection; }
    void setSelection(std::optional<MacSelection> selection);

    qint64 newThreadToken() const { return m_newThreadToken; }
    void setNewThreadToken(qint64 token);
    void requestNewThread() { setNewThreadToken(m_newThreadToken + 1); }

    const std::optional<QString> &pendingThreadID() const { return m_pendingThreadID; }
    void setPendingThreadID(std::optional<QString> id);

signals:
    void selectionChanged();
    void newThreadTokenChanged(qint64 token);
    void pendingThreadIDChanged();

private:
    std::optional<MacSelection> m_selection;
    qint64 m_newThreadToken = 0;
    std::optional<QString> m_pendingThreadID;
};
