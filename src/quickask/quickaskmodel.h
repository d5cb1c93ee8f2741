#pragma once
// Quick Ask's state and its ask, free of widgets: the bot list and the remembered choice, the
// question, its answer row and its thread. One ask runs at a time: a new question or "New
// question" cancels the running one, and a cancelled ask changes nothing afterwards, whatever its
// requests or its stream still deliver. An ask is not tied to the panel being shown: it ends when
// its answer settles (completed or failed), when its stream ends for good, or when cancelled.

#include "client/models.h"
#include "platform/boundtask.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class Preferences;
class Session;

class QuickAskModel : public QObject {
    Q_OBJECT
public:
    // The preference holding the id of the chosen bot, shared by every Quick Ask panel.
    static inline const QString botKey = QStringLiteral("quickAskBot");
    // The newest messages a reload reads.
    static constexpr int reloadLimit = 20;

    enum class State { idle, waiting, streaming, completed, failed, requestFailed };
    Q_ENUM(State)

    // The reply of a message post: only the assistant's message is read.
    struct Sent {
        static constexpr const char *typeName = "QuickAskPanel.Sent";
        std::optional<Message> assistant;
        static constexpr auto fields() { return std::tuple{field("assistant", &Sent::assistant)}; }
    };

    explicit QuickAskModel(Session *session, Preferences *prefs = nullptr, QObject *parent = nullptr);
    ~QuickAskModel() override;

    // Loads the bot list now and again at every change of the session's phase.
    void start();

    // The session directory's bots once this model's own load was answered; none after a failed
    // one.
    const QList<Bot> &bots() const;
    // The stored choice; empty when none was made.
    QString selected() const;
    // The chosen bot: the one whose id is stored, else the first bot, else none. The fallback
    // does not change the stored choice.
    std::optional<Bot> selectedBot() const;
    static std::optional<Bot> selectedBot(const QList<Bot> &bots, const QString &selected);
    void choose(const QString &botId);

    const QString &draft() const { return m_draft; }
    void setDraft(const QString &text);
    const std::optional<QString> &question() const { return m_question; }
    // The answer: the assistant's message first; only the first row is shown.
    const QList<Message> &rows() const { return m_rows; }
    const std::optional<QString> &threadID() const { return m_threadID; }
    // The bot the current question went to.
    const std::optional<QString> &askedBot() const { return m_askedBot; }
    const std::optional<QString> &error() const { return m_error; }
    State state() const;
    // An ask is running (posting, or following its thread).
    bool asking() const { return m_asking; }

    // Return in the question field: asks the chosen bot the trimmed draft; nothing when the draft
    // is blank or there is no bot.
    void submit();
    // "New question": cancels the ask and empties the panel.
    void newQuestion();
    // "Open in app": the bot the question went to, with its thread; with no question, the chosen
    // bot with no thread; then the main window.
    void openInApp();
    // The sign-in prompt's button: the main window only.
    void openMainWindow();

signals:
    void changed();
    // The question field should take the keyboard focus.
    void focusRequested();
    // Show this bot (and thread, when there is one) in the main window, then bring it forward.
    // With no bot, only bring the main window forward.
    void openRequested(const std::optional<QString> &bot, const std::optional<QString> &thread);

private:
    BoundTask loadBots(quint64 gen);
    BoundTask ask(Bot bot, QString text, quint64 gen);
    BoundTask streamAnswer(QString thread, Message assistant, quint64 gen);
    BoundTask onStreamOpen(QString thread, QString assistant, quint64 gen);
    BoundTask onStreamEvent(QString kind, QString data, QString thread, QString assistant, quint64 gen);
    BoundTask reload(QString thread, QString assistant, quint64 gen);
    void finishIfSettled(quint64 gen);
    void cancelAsk();

    QPointer<Session> m_session;
    Preferences *m_prefs = nullptr;
    bool m_botsAnswered = false;
    QString m_draft;
    std::optional<QString> m_question;
    QList<Message> m_rows;
    std::optional<QString> m_threadID;
    std::optional<QString> m_askedBot;
    std::optional<QString> m_error;
    bool m_asking = false;
    bool m_started = false;
    quint64 m_askGen = 0;
    quint64 m_botsGen = 0;
    QPointer<QObject> m_streamOwner;
};
