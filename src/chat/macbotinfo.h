#pragma once
// The sheet that tells the user about one bot: what it does and uses (Details), its scheduled and
// webhook routines with their switches (Automations) and what it remembers of the user (Memory),
// and the reset of the user's own conversations with it. Shown window-modal over the main window.
// It loads everything it shows each time it is shown and keeps nothing after it closes; the
// reset and the routine switches run to their end even when the sheet has closed meanwhile.

#include "client/json.h"
#include "client/models.h"

#include "platform/boundtask.h"

#include <QDialog>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QMessageBox;
class QScrollArea;
class QVBoxLayout;
class Session;

class MacBotInfo : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;
    static constexpr int sheetHeight = 600;

    // `onReset` runs once after a successful reset, before the sheet closes; empty does nothing.
    MacBotInfo(Session *session, const Bot &bot, std::function<void()> onReset, QWidget *parent = nullptr);
    ~MacBotInfo() override;

    const Bot &bot() const { return m_bot; }
    // 0 Details, 1 Automations, any other value Memory.
    int tab() const { return m_tab; }
    void setTab(int tab);
    const std::optional<JSON> &profile() const { return m_profile; }
    const QList<JSON> &models() const { return m_models; }
    const std::optional<QList<JSON>> &routines() const { return m_routines; }
    const std::optional<QList<JSON>> &memory() const { return m_memory; }
    const std::optional<QString> &error() const { return m_error; }
    // The reset confirmation is showing.
    bool resetting() const { return m_resetting; }
    void setResetting(bool on);
    QMessageBox *confirmation() const;

    // Asks the service to turn the routine at `position` on or off; the switch follows the reply.
    void setRoutineEnabled(int position, bool on);
    // Deletes the user's conversations with the bot.
    void reset();

    // Loads started by this sheet that have not finished (tests).
    int loadsRunning() const { return m_loads; }

    // ---- What the tabs show, worked out from the loaded replies
    struct Fact {
        QString label;
        QString value;
        friend bool operator==(const Fact &, const Fact &) = default;
    };
    // The "About" rows of a profile's "bot" and "stats_7d" objects (either may be absent).
    static QList<Fact> profileFacts(const std::optional<JSON> &bot, const std::optional<JSON> &stats,
                                    const QList<JSON> &models, const QLocale &locale = QLocale());
    // "Born": the first 19 characters of "created_at" read as UTC, as a date in the local zone.
    static std::optional<QString> bornText(const QString &createdAt, const QLocale &locale = QLocale());
    // The label the model list gives the id, else the id.
    static QString modelLabel(const QList<JSON> &models, const QString &id);
    // "replies", "tool_calls", "tool_count": a number's integer part; 0 for anything else.
    static qint64 countOf(const std::optional<JSON> &value);
    static QString connectorName(const JSON &connector);
    static QString connectorTools(const JSON &connector);
    static bool connectorGranted(const JSON &connector);

    // The routines of one bot, in the service's order.
    static QList<JSON> routinesOf(const std::optional<QList<JSON>> &all, const QString &botId);
    static QString routineName(const JSON &routine);
    static bool isRoutineEnabled(const JSON &routine);
    // "On webhook", or the schedule in words.
    static QString triggerText(const JSON &routine, const QLocale &locale = QLocale());
    // A five-field cron expression in words; anything else, or any number it cannot use, raw.
    static QString scheduleText(const JSON &routine, const QLocale &locale = QLocale());
    // The routine at `position` after the switch's reply: the reply when it is that routine,
    // else the stored one with "enabled" set.
    static void applySwitchReply(QList<JSON> &routines, int position, bool enabled, const std::optional<JSON> &reply);

    static QString automationsEmptyText(const QString &name);
    static QString memoryEmptyText(const QString &name);
    static QString resetTitle(const QString &name);
    static QString resetMessage(const QString &name);

signals:
    // Any field changed.
    void stateChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void changed();
    // Brings the content up to the fields: a new page when the tab or the number of rows changed,
    // else new texts and states in the widgets already there.
    void syncContent();
    QString pageShape() const;
    void buildDetails(QVBoxLayout *box);
    void buildAutomations(QVBoxLayout *box);
    void buildMemory(QVBoxLayout *box);
    void fillPage();
    void applyColors();
    void recolour();

    BoundTask loadProfile();
    BoundTask loadRoutines();
    BoundTask loadMemory();
    BoundTask sendSwitch(QString routineId, int position, bool on);
    QCoro::Task<> sendReset();

    QPointer<Session> m_session;
    Bot m_bot;
    std::function<void()> m_onReset;

    int m_tab = 0;
    std::optional<JSON> m_profile;
    QList<JSON> m_models;
    std::optional<QList<JSON>> m_routines;
    std::optional<QList<JSON>> m_memory;
    std::optional<QString> m_error;
    bool m_resetting = false;

    bool m_loaded = false;
    int m_loads = 0;
    QPointer<QMessageBox> m_confirmation;
    QList<QAbstractButton *> m_tabs;
    QLabel *m_name = nullptr;
    QLabel *m_role = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_content;
    QVBoxLayout *m_contentBox = nullptr;
    QPointer<QLabel> m_errorLine;
    QPointer<QWidget> m_page;
    QString m_pageShape;
    // The page's parts that change in place.
    QPointer<QLabel> m_instructions;
    struct FactRow {
        QPointer<QWidget> row;
        QPointer<QLabel> label;
        QPointer<QLabel> value;
    };
    QList<FactRow> m_facts;
    struct ConnectorRow {
        QPointer<QWidget> row;
        QPointer<QLabel> name;
        QPointer<QLabel> tools;
        QPointer<QLabel> grant;
    };
    QList<ConnectorRow> m_connectors;
    struct RoutineRow {
        QPointer<QWidget> row;
        QPointer<QLabel> name;
        QPointer<QLabel> when;
        QPointer<QAbstractButton> toggle;
    };
    QList<RoutineRow> m_routineRows;
    QList<QPointer<QLabel>> m_memoryTexts;
};
