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
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class BotCharacter;
class BusyIndicator;
class MacCheckDraw;
class MacSheen;
class MacShake;
class QLabel;
class QPlainTextEdit;
class QHBoxLayout;
class QVBoxLayout;

namespace devicejobs {

// Shell and coding-agent jobs come from two tables whose ids may meet: a view names a job by its
// kind and id together.
bool isEngineJob(const DeviceJob &job);
QString jobKey(const DeviceJob &job);

// The jobs the views show: the store's listed shell jobs, then the coding-agent jobs waiting for
// the user, each as a job of kind "chat" whose command is what it asks (engine, mode, permission,
// folder) and whose payload keeps the prompts.
QList<DeviceJob> shownJobs(const DeviceJobStore *store);
// Approved, waiting for a place among the runs.
bool isQueued(const DeviceJobStore *store, const DeviceJob &job);

// Cards the user is reading (output or full command open, or under the pointer), by job key: such a
// card stays a card when its job folds. Kept beside the store so that every view of it agrees.
bool isHeld(const DeviceJobStore *store, const QString &key);

// Which jobs a chat of `thread` shows as cards (not folded, or held) or as chips (folded, not held).
QList<DeviceJob> cardJobs(const QList<DeviceJob> &jobs, const std::optional<QString> &thread,
                          const std::function<bool(const QString &key)> &held = {});
QList<DeviceJob> chipJobs(const QList<DeviceJob> &jobs, const std::optional<QString> &thread,
                          const std::function<bool(const QString &key)> &held = {});
// The jobs that float: no card list on screen shows their thread, and they are not folded, are
// held, or failed (a failed run that no chat shows stays until it is closed).
QList<DeviceJob> floatingJobs(const QList<DeviceJob> &jobs, const std::function<bool(const std::optional<QString> &)> &shown,
                              const std::function<bool(const QString &key)> &held = {});

// What a card or chip shows of a command: its first lines, at most so many characters, cut
// between code points, with "…" when something was left out. The whole text is shown only on
// demand, in a scrolling view.
inline constexpr int previewLines = 8;
inline constexpr qsizetype previewChars = 1024;
struct Preview {
    QString text;
    bool cut = false;
};
Preview preview(const QString &text, int maxLines = previewLines, qsizetype maxChars = previewChars);

// "exit <code> · <seconds>s" and its parts as the views write them.
QString secondsText(std::optional<double> seconds);
bool failed(const DeviceJob &job);
// Queued: approved, waiting for a place among the runs.
enum class JobState { waiting, queued, running, ended };
JobState stateOf(const DeviceJob &job, bool queued = false);

// The cards the user is reading, by job key, shared by every view of one store (a child of it).
class HeldCards : public QObject {
    Q_OBJECT
public:
    // Made on first use.
    static HeldCards *of(DeviceJobStore *store);
    // None while no card was ever held.
    static const HeldCards *find(const DeviceJobStore *store);
    bool contains(const QString &key) const;
    // A card that goes is let go.
    void set(QObject *card, const QString &key, bool held);

signals:
    void changed();

private:
    explicit HeldCards(QObject *parent) : QObject(parent) {}
    QHash<const QObject *, QString> m_cards; // held now
    QSet<const QObject *> m_watched;
};

// Verbatim text (a whole command, a prompt, a run's output), selectable, in a rounded well: as tall
// as its text up to maxHeight, then it scrolls. Lines are laid out only as they come into view; a
// line longer than chunkChars is shown in pieces of that length (laying out one long line takes time
// that grows with the square of its length), and a copy gives back the text as it is. A long text
// is not measured: it takes the whole height at once.
class TextPane : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype measuredChars = 8000;
    static constexpr qsizetype chunkChars = 2048;
    // `anchorBottom`: the newest lines stay in view as the text grows, unless the user scrolled up.
    TextPane(int maxHeight, int pixelSize, bool anchorBottom = false, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    QPlainTextEdit *view() const { return m_view; }
    int maxHeight() const { return m_maxHeight; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPlainTextEdit *m_view;
    int m_maxHeight;
    int m_pixelSize;
    bool m_anchorBottom;
    QString m_text;
    mutable int m_measuredWidth = -1;
    mutable int m_measured = -1;
};

// A run's output: verbatim, up to 240 points high. The card's keeps its newest lines in view; the
// chip's opens at the top. An empty output keeps one blank line.
class OutputBlock : public TextPane {
    Q_OBJECT
public:
    static constexpr int maxHeight = 240;
    explicit OutputBlock(bool anchorBottom, QWidget *parent = nullptr);
    void setText(const QString &output);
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

    static constexpr int fullCommandHeight = 240;
    static constexpr int promptHeight = 200;
    static QString fullPermissionsText()
    {
        return QStringLiteral("Full permissions: the tool may read, change and delete files and run any command on "
                              "this computer without asking.");
    }

    DeviceJobCard(const DeviceJob &job, const std::optional<Bot> &bot, Actions actions, QWidget *parent = nullptr);

    const DeviceJob &job() const { return m_job; }
    QString key() const { return devicejobs::jobKey(m_job); }
    // The same card follows its job through its states.
    void setJob(const DeviceJob &job);
    void setBot(const std::optional<Bot> &bot);
    void setOpen(std::function<void()> open);
    bool canOpen() const { return bool(m_actions.open); }
    // Approved and waiting for a place among the runs: the card offers Deny only.
    void setQueued(bool queued);
    bool isQueued() const { return m_queued; }

    devicejobs::JobState state() const { return devicejobs::stateOf(m_job, m_queued); }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The whole command, in a scrolling view built when first opened.
    bool showsFullCommand() const { return m_fullOpen; }
    void setShowsFullCommand(bool shown);
    // The exit code the result row shows; absent until it has rolled in, and after it for a run
    // without one.
    std::optional<qint64> shownCode() const { return m_shownCode; }
    bool hasRolledIn() const { return m_rolledIn; }
    // The user is reading the card: its output or its full command is open, or the pointer is on
    // it. Its job then stays a card when it folds.
    bool isHeld() const { return m_expanded || m_fullOpen || m_hovered; }

    // Parts, for the chat's layout and for tests.
    QString headerText() const;
    QString folderText() const;
    QString resultText() const;
    QLabel *titleLabel() const { return m_title; }
    QLabel *commandLabel() const { return m_command; }
    QAbstractButton *fullCommandButton() const { return m_fullToggle; }
    // Null until the full command is first opened.
    devicejobs::TextPane *fullCommandView() const { return m_full; }
    // A coding-agent job's prompts and what its permission allows; null for other jobs.
    devicejobs::TextPane *promptView() const { return m_prompt; }
    devicejobs::TextPane *systemView() const { return m_system; }
    QLabel *permissionNote() const { return m_permission; }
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

signals:
    // isHeld() changed.
    void heldChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void build();
    void buildEngine();
    void refresh();
    void refreshHeader();
    void refreshEngine();
    void refreshColors();
    void refreshResult();
    void placeContent();
    void setHeld(const std::function<void()> &change);

    DeviceJob m_job;
    std::optional<Bot> m_bot;
    Actions m_actions;
    bool m_queued = false;
    bool m_expanded = false;
    bool m_fullOpen = false;
    bool m_hovered = false;
    std::optional<qint64> m_shownCode;
    bool m_codeScheduled = false;
    bool m_rolledIn = false;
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
    QAbstractButton *m_fullToggle = nullptr;
    devicejobs::TextPane *m_full = nullptr;
    QLabel *m_permission = nullptr;
    QLabel *m_promptTitle = nullptr;
    devicejobs::TextPane *m_prompt = nullptr;
    QLabel *m_systemTitle = nullptr;
    devicejobs::TextPane *m_system = nullptr;
    MacSheen *m_sheen = nullptr;
    QLabel *m_folder = nullptr;
    devicejobs::OutputBlock *m_output = nullptr;
    QWidget *m_bottom = nullptr; // the row of the current state
    QLabel *m_stateLabel = nullptr; // "Running…" or "Queued"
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
    // The card of the shell job `jobId`, else of the coding-agent job of that id.
    DeviceJobCard *card(const QString &jobId) const
    {
        DeviceJobCard *shell = m_cards.value(QStringLiteral("shell:") + jobId);
        return shell ? shell : m_cards.value(QStringLiteral("chat:") + jobId);
    }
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
    void rebuildNow();
    void announce();
    void withdraw();

    QPointer<DeviceJobStore> m_store;
    std::optional<QString> m_thread;
    std::optional<Bot> m_bot;
    QVBoxLayout *m_box = nullptr;
    bool m_rebuilding = false;
    bool m_rebuildAgain = false;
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
    // "ran <command> · exit <code> · <seconds>s", the command drawn in code style and cut as a
    // card cuts it; a run without an exit code leaves " · exit <code>" out.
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
    void rebuildNow();

    QPointer<DeviceJobStore> m_store;
    std::optional<QString> m_thread;
    QVBoxLayout *m_box = nullptr;
    bool m_rebuilding = false;
    bool m_rebuildAgain = false;
    QHash<QString, DeviceJobChip *> m_chips;
};

// One card over the main window's top right corner for the newest job that no chat on screen
// shows, with a count of the others; a card whose bot is known opens the job's chat.
class FloatingDeviceJobs : public QWidget {
    Q_OBJECT
    // Set by the window while a sheet or popover of its own lies where the stack floats: the stack
    // then stays out of sight, of the pointer and of the keyboard.
    Q_PROPERTY(bool covered READ isCovered WRITE setCovered)
public:
    static constexpr int stackWidth = 380;
    static constexpr int inset = 16;
    using Open = std::function<void(const QString &bot, const std::optional<QString> &thread)>;

    FloatingDeviceJobs(Session *session, DeviceJobStore *store, Open open, QWidget *parent = nullptr);

    DeviceJobCard *card() const { return m_card; }
    QLabel *moreLabel() const { return m_more; }
    bool isCovered() const { return m_covered; }
    void setCovered(bool covered);
    const QHash<QString, QString> &threadBots() const { return m_threadBots; }
    const QList<Bot> &bots() const;

    // Its parent places it `inset` from its top right corner, stackWidth wide where there is room,
    // as tall as what it shows.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;

private:
    void rebuild();
    void rebuildNow();
    std::optional<QString> botIdOf(const DeviceJob &job) const;
    QCoro::Task<> lookUpThread(QString thread);

    QPointer<Session> m_session;
    QPointer<DeviceJobStore> m_store;
    Open m_open;
    QHash<QString, QString> m_threadBots;
    QSet<QString> m_asking;
    QVBoxLayout *m_box = nullptr;
    bool m_rebuilding = false;
    bool m_rebuildAgain = false;
    DeviceJobCard *m_card = nullptr;
    QLabel *m_more = nullptr;
    bool m_covered = false;
};
