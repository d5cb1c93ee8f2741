#pragma once

#include "devicejobs/jobcard.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

// The cards of the jobs a chat shows (devicejobs::chatShows: those of its thread, or in a chat of
// no thread those of no thread that its own bot asked for), in the order the store took them.
// While shown it tells the store which thread and bot are on screen. Each card names the job's own
// bot, as the floating card and the notification do.
class DeviceJobCards : public QWidget {
    Q_OBJECT
public:
    static constexpr int preferredWidth = 1000;
    // `botId` is the chat's bot; `bot` its record where the chat has one.
    DeviceJobCards(DeviceJobStore *store, const std::optional<QString> &thread, const QString &botId,
                   const std::optional<Bot> &bot, QWidget *parent = nullptr);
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
    const QString &botId() const { return m_botId; }
    // A newer record of the chat's bot: the cards of its jobs take it in place and keep their state.
    void setBot(const std::optional<Bot> &bot);
    const std::optional<Bot> &bot() const { return m_bot; }
    // The bot a card names for `job`: its own by its id (the chat's record when it is the chat's
    // bot, else the directory's); a job of the chat's thread that names none is the thread's, the
    // chat's bot. None when not known: the card then names the job's bot_name.
    std::optional<Bot> botOf(const DeviceJob &job) const;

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
    void renameCards();

    QPointer<DeviceJobStore> m_store;
    std::optional<QString> m_thread;
    QString m_botId;
    std::optional<Bot> m_bot;
    QVBoxLayout *m_box = nullptr;
    bool m_rebuilding = false;
    bool m_rebuildAgain = false;
    QHash<QString, DeviceJobCard *> m_cards;
    bool m_announced = false;
};
