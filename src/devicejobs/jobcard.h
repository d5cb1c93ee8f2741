#pragma once

#include "client/models.h"
#include "devicejobs/jobviews.h"
#include "devicejobs/textpane.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class BotCharacter;
class MacCheckDraw;
class MacSheen;
class MacShake;
class QLabel;
class QHBoxLayout;
class QVBoxLayout;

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
    // Whether the command, folder or prompts hold hidden characters, which the card then shows
    // as escapes below a warning.
    bool showsHiddenCharacters() const;
    QLabel *hiddenCharactersLabel() const { return m_hiddenWarning; }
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
    bool event(QEvent *event) override;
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
    QLabel *m_hiddenWarning = nullptr;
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
    QWidget *m_bottom = nullptr;    // the row of the current state
    QLabel *m_stateLabel = nullptr; // "Running…" or "Queued"
    MacCheckDraw *m_check = nullptr;
    QLabel *m_result = nullptr;
    MacShake *m_shake = nullptr;
};
