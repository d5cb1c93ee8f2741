#pragma once
// The need cards of the thread on screen: every tool approval and question of the thread that
// waits on a person, as a glass card that says who asks for what, shows the call's arguments or
// the question, and offers the controls to decide it, or says who has to. The cards follow the
// session's needs live; a card's own request posts through the session and reloads the needs.

#include "client/json.h"
#include "client/models.h"
#include "inbox/needdecision.h"
#include "session/needs.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class BoundTask;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class Session;

namespace needcards {
class NeedButton;
class ArgumentsView;
} // namespace needcards

struct NeedArgument {
    QString key; // empty for arguments that are not an object
    QString value;
    friend bool operator==(const NeedArgument &, const NeedArgument &) = default;
};

class MacNeedCard : public QWidget {
    Q_OBJECT
public:
    // Longest answer kept in the field, in user-perceived characters.
    static constexpr int answerLimit = 2000;
    static inline const QString toolApproval = QStringLiteral("tool_approval");
    static inline const QString question = QStringLiteral("question");

    // `type` "question" is a question; anything else is drawn as a tool approval.
    MacNeedCard(Session *session, const QString &type, const JSON &need, bool canDecide, QWidget *parent = nullptr);
    ~MacNeedCard() override;

    const QString &type() const { return m_type; }
    const JSON &need() const { return m_need; }
    bool canDecide() const { return m_canDecide; }
    bool isQuestion() const { return m_type == question; }
    // The same need as reloaded: keeps the card's state. The parts are made anew only when
    // something they show differs, and the answer's text, cursor and focus stay when they are.
    void setNeed(const JSON &need, bool canDecide);

    bool isBusy() const { return m_busy; }
    const QString &answer() const { return m_answer; }
    const std::optional<QString> &problem() const { return m_problem; }
    bool showsArguments() const { return m_showArgs; }
    void setShowArguments(bool show);
    // The field's text, cut at answerLimit.
    void setAnswer(const QString &text);

    // Reads of the need, by its loose rules: a key counts only when it holds the expected type.
    static std::optional<QString> stringValue(const JSON &need, const QString &key);
    static QString botName(const JSON &need);
    // The heading as plain text, and the bold name and the rest apart.
    static QString headingText(const QString &type, const JSON &need);
    static QString headingRest(const QString &type, const JSON &need);
    static QList<NeedArgument> argumentPairs(const JSON &need);
    static QString summaryLine(const QList<NeedArgument> &pairs);
    static bool showsRedactedNote(const JSON &need);
    static QString waitingLine(const JSON &need);
    // A question's choices: its string options, in order.
    static QStringList choices(const JSON &need);
    static bool offersFreeText(const JSON &need);
    static bool isOpenChat(const JSON &need);
    static QString openChatWarning(const JSON &need);
    static inline const QString alwaysAllowHelp = QStringLiteral(
        "Always allow: this bot can use this tool without asking from now on.");
    static inline const QString redactedNote = QStringLiteral(
        "Values that look like secrets show as [redacted] here; the call runs with what the bot drafted.");

    // The card's decisions. Each sends at most one request, and none while one runs or when the
    // need has no id.
    void sendAnswer(const QString &text);
    void dismiss();
    void decide(const QString &decision);
    void perform(const NeedDecision &decision);

    // Parts, for tests and accessibility: null when the card does not show them.
    QLabel *headingLabel() const { return m_heading; }
    QWidget *questionText() const { return m_questionText; }
    // The arguments disclosure: its toggle is "argumentsToggle", its rows "argumentRows".
    QWidget *arguments() const;
    QWidget *actions() const { return m_actions; }
    QLabel *waitingLabel() const { return m_waiting; }
    QLabel *problemLabel() const { return m_problemLabel; }
    QLineEdit *answerField() const { return m_field; }
    // A control by its text ("Allow", "Send", a choice's text …); null when absent.
    QAbstractButton *button(const QString &text) const;
    QList<QAbstractButton *> buttons() const;

    // Fades in a card that arrived while the list was on screen.
    void fadeIn();

signals:
    void busyChanged(bool busy);
    void problemChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // What the parts show of a need: a reload that changes none of it (a moved time stamp, a
    // field the card never reads) leaves them as they stand.
    struct Shown {
        QString bot;
        QString headingRest;
        QString question;
        QList<NeedArgument> arguments;
        bool redacted = false;
        bool canDecide = false;
        QString waiting;
        QStringList choices;
        bool freeText = false;
        QString tool;
        bool openChat = false;
        QString openChatWarning;
        friend bool operator==(const Shown &, const Shown &) = default;
    };
    static Shown shownOf(const QString &type, const JSON &need, bool canDecide);

    // Runs for the session, not the card: a card that leaves mid-request drops only the result.
    static BoundTask request(Session *session, NeedDecision decision, QPointer<MacNeedCard> card);
    void rebuild();
    QWidget *buildActions();
    QWidget *buildAnswerRow(bool hasChoices);
    void setBusy(bool busy);
    void setProblem(const std::optional<QString> &problem);
    void recolour();
    void updateSend();

    QPointer<Session> m_session;
    QString m_type;
    JSON m_need;
    bool m_canDecide = false;
    bool m_busy = false;
    QString m_answer;
    std::optional<QString> m_problem;
    bool m_showArgs = false;

    QWidget *m_content = nullptr;
    QLabel *m_heading = nullptr;
    QWidget *m_icon = nullptr;
    QWidget *m_questionText = nullptr;
    needcards::ArgumentsView *m_arguments = nullptr;
    QWidget *m_actions = nullptr;
    QLabel *m_waiting = nullptr;
    QLabel *m_problemLabel = nullptr;
    QLineEdit *m_field = nullptr;
    needcards::NeedButton *m_send = nullptr;
};

// The cards of one thread, tool approvals first, then questions, each group in the service's
// order. Nothing is drawn without a thread or without cards.
class MacThreadCards : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString kind; // "tool_approval" or "question"
        JSON need;
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    MacThreadCards(Session *session, const std::optional<QString> &threadID, QWidget *parent = nullptr);

    const std::optional<QString> &threadID() const { return m_thread; }
    static QList<Entry> cardList(const SessionNeeds &needs, const std::optional<QString> &threadID);
    // Whether the signed-in user may act on the need.
    static bool canDecide(const JSON &need, const std::optional<Me> &me, bool canApprove);

    QList<MacNeedCard *> cards() const;

    // As wide as the chat's column allows: the stack that holds the list centres it at this width.
    static constexpr int preferredWidth = 760;
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void showOrHide();

    QPointer<Session> m_session;
    std::optional<QString> m_thread;
    QVBoxLayout *m_box;
    // Keyed by kind, identity and occurrence, so two needs without an id both keep a card.
    QList<std::pair<QString, QPointer<MacNeedCard>>> m_cards;
    bool m_built = false;
};
