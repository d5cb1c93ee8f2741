#pragma once

#include "devicejobs/jobcard.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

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
    // A newer record of the chat's bot: its cards take it in place and keep their state.
    void setBot(const std::optional<Bot> &bot);
    const std::optional<Bot> &bot() const { return m_bot; }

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
