#pragma once
// The views of device jobs: the card of one job (who asks, the exact command, its folder, and the
// controls of its state: Approve and Deny while it waits, Stop while it runs, the exit code and
// output once it has ended), the card list a chat shows for its thread, the chip a finished job
// folds into, and the stack that floats over the main window for jobs no chat on screen shows.
//
// Commands, folders, names and output come from bots and the service: they are shown as plain
// text only, never read as markup. The views hold no job state: each is rebuilt from the store's
// jobs and acts only through the store's approve, deny, stop and dismiss, looked up when a control
// is used, so a view that outlives its store does nothing.

#include "client/models.h"
#include "devicejobs/devicejobstore.h"
#include "session/session.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class BotCharacter;
class BusyIndicator;
class MacCheckDraw;
class MacSheen;
class MacShake;
class QLabel;
class QTextEdit;
class QHBoxLayout;
class QVBoxLayout;

namespace devicejobs {

// The jobs the views show: the store's listed shell jobs, then the coding-agent jobs waiting for
// the user, each as a job whose command is what it asks (engine, mode, permission, folder, prompt).
QList<DeviceJob> shownJobs(const DeviceJobStore *store);
// Which jobs a chat of `thread` shows as cards (not folded) or as chips (folded).
QList<DeviceJob> cardJobs(const QList<DeviceJob> &jobs, const std::optional<QString> &thread);
QList<DeviceJob> chipJobs(const QList<DeviceJob> &jobs, const std::optional<QString> &thread);
// The jobs that float: not folded, and no card list on screen shows their thread.
QList<DeviceJob> floatingJobs(const QList<DeviceJob> &jobs, const std::function<bool(const std::optional<QString> &)> &shown);

// "exit <code> · <seconds>s" and its parts as the views write them.
QString secondsText(std::optional<double> seconds);
bool failed(const DeviceJob &job);
enum class JobState { waiting, running, ended };
JobState stateOf(const DeviceJob &job);

// Verbatim output, selectable, in a rounded well: as tall as its text up to 240 points, then it
// scrolls. The card's keeps its newest lines in view; the chip's opens at the top.
class OutputBlock : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxHeight = 240;
    OutputBlock(bool anchorBottom, QWidget *parent = nullptr);
    void setText(const QString &output);
    QString text() const;
    QTextEdit *view() const { return m_view; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool m_anchorBottom;
    QTextEdit *m_view;
    mutable int m_measuredWidth = -1;
    mutable int m_measured = -1;
};

} // namespace devicejobs

class DeviceJobCard : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> approve;
        std::function<void()> deny;
        std::function<void()> stop;
        std::function<void()> dismiss;
        // Present on floating cards whose bot is known: a click anywhere opens the job's chat.
        std::function<void()> open;
    };

    DeviceJobCard(const DeviceJob &job, const std::optional<Bot> &bot, Actions actions, QWidget *parent = nullptr);

    const DeviceJob &job() const { return m_job; }
    // The same card follows its job through its states.
    void setJob(const DeviceJob &job);
    void setBot(const std::optional<Bot> &bot);
    void setOpen(std::function<void()> open);
    bool canOpen() const { return bool(m_actions.open); }

    devicejobs::JobState state() const { return devicejobs::stateOf(m_job); }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The exit code the result row shows; absent until it has rolled in.
    std::optional<qint64> shownCode() const { return m_shownCode; }

    // Parts, for the chat's layout and for tests.
    QString headerText() const;
    QString folderText() const;
    QString resultText() const;
    QLabel *commandLabel() const { return m_command; }
    MacSheen *sheen() const { return m_sheen; }
    MacShake *shake() const { return m_shake; }
    MacCheckDraw *checkMark() const { return m_check; }
    BotCharacter *mascot() const { return m_mascot; }
    devicejobs::OutputBlock *outputBlock() const { return m_output; }
    QLabel *resultLabel() const { return m_result; }
    qreal shakeOffset() const { return m_shakeOffset; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // Called when an action of the card is used, before the card hands it to its owner.
    void runAction(const std::function<void()> &action);
    // Accessibility's "Open chat".
    void openChat();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    void refresh();
    void refreshHeader();
    void refreshColors();
    void placeContent();

    DeviceJob m_job;
    std::optional<Bot> m_bot;
    Actions m_actions;
    bool m_expanded = false;
    std::optional<qint64> m_shownCode;
    bool m_codeScheduled = false;
    qreal m_shakeOffset = 0;
    std::optional<devicejobs::JobState> m_builtFor;

    QWidget *m_content = nullptr; // moved sideways while the card shakes
    QVBoxLayout *m_column = nullptr;
    QHBoxLayout *m_headerRow = nullptr;
    BotCharacter *m_mascot = nullptr;
    QLabel *m_title = nullptr;
    QAbstractButton *m_toggle = nullptr;
    QAbstractButton *m_close = nullptr;
    QWidget *m_commandBlock = nullptr;
    QLabel *m_command = nullptr;
    MacSheen *m_sheen = nullptr;
    QLabel *m_folder = nullptr;
    devicejobs::OutputBlock *m_output = nullptr;
    QWidget *m_bottom = nullptr; // the row of the current state
    MacCheckDraw *m_check = nullptr;
    QLabel *m_result = nullptr;
    MacShake *m_shake = nullptr;
};

// The cards of one thread, in the order the store took the jobs, for the chat that shows the
// thread. While shown it tells the store which thread is on screen.
class DeviceJobCards : public QWidget {
    Q_OBJECT
public:
    static constexpr int preferredWidth = 1000;
    DeviceJobCards(DeviceJobStore *store, const std::optional<QString> &thread, const std::optional<Bot> &bot,
                   QWidget *parent = nullptr);
    ~DeviceJobCards() override;

    QList<DeviceJobCard *> cards() const;
    DeviceJobCard *card(const QString &jobId) const { return m_cards.value(jobId); }
    void setThread(const std::optional<QString> &thread);
    const std::optional<QString> &thread() const { return m_thread; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void announce();
    void withdraw();

    QPointer<DeviceJobStore> m_store;
    std::optional<QString> m_thread;
    std::optional<Bot> m_bot;
    QVBoxLayout *m_box = nullptr;
    QHash<QString, DeviceJobCard *> m_cards;
    bool m_announced = false;
};

// The quiet line a folded job leaves in its chat: what ran, its exit code and time; a click opens
// the output below it.
class DeviceJobChip : public QWidget {
    Q_OBJECT
public:
    explicit DeviceJobChip(const DeviceJob &job, QWidget *parent = nullptr);

    const DeviceJob &job() const { return m_job; }
    void setJob(const DeviceJob &job);
    QAbstractButton *button() const { return m_button; }
    bool isExpanded() const { return m_expanded; }
    devicejobs::OutputBlock *outputBlock() const { return m_output; }
    // "ran <command> · exit <code> · <seconds>s", the command drawn in code style.
    static QString text(const DeviceJob &job);
    static QString accessibleText(const DeviceJob &job);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    void toggle();
    void refresh();

    DeviceJob m_job;
    bool m_expanded = false;
    QAbstractButton *m_button = nullptr;
    devicejobs::OutputBlock *m_output = nullptr;
};

class DeviceJobChips : public QWidget {
    Q_OBJECT
public:
    DeviceJobChips(DeviceJobStore *store, const std::optional<QString> &thread, QWidget *parent = nullptr);
    QList<DeviceJobChip *> chips() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    void rebuild();

    QPointer<DeviceJobStore> m_store;
    std::optional<QString> m_thread;
    QVBoxLayout *m_box = nullptr;
    QHash<QString, DeviceJobChip *> m_chips;
};

// One card over the main window's top right corner for the newest job that no chat on screen
// shows, with a count of the others; a card whose bot is known opens the job's chat.
class FloatingDeviceJobs : public QWidget {
    Q_OBJECT
public:
    static constexpr int stackWidth = 380;
    static constexpr int inset = 16;
    using Open = std::function<void(const QString &bot, const std::optional<QString> &thread)>;

    FloatingDeviceJobs(Session *session, DeviceJobStore *store, Open open, QWidget *parent = nullptr);

    DeviceJobCard *card() const { return m_card; }
    QLabel *moreLabel() const { return m_more; }
    const QHash<QString, QString> &threadBots() const { return m_threadBots; }
    const QList<Bot> &bots() const { return m_bots; }

    // Its parent places it `inset` from its top right corner, stackWidth wide where there is room,
    // as tall as what it shows.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;

private:
    void rebuild();
    std::optional<QString> botIdOf(const DeviceJob &job) const;
    QCoro::Task<> lookUpThread(QString thread);
    QCoro::Task<> loadBots();

    QPointer<Session> m_session;
    QPointer<DeviceJobStore> m_store;
    Open m_open;
    QList<Bot> m_bots;
    QHash<QString, QString> m_threadBots;
    QSet<QString> m_asking;
    QVBoxLayout *m_box = nullptr;
    DeviceJobCard *m_card = nullptr;
    QLabel *m_more = nullptr;
};
