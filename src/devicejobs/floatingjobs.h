#pragma once

#include "client/models.h"
#include "devicejobs/devicejobstore.h"
#include "devicejobs/jobcard.h"
#include "platform/boundtask.h"
#include "session/session.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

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
    BoundTask lookUpThread(QString thread);

    QPointer<Session> m_session;
    QPointer<DeviceJobStore> m_store;
    Open m_open;
    QHash<QString, QString> m_threadBots;
    QSet<QString> m_asking;
    // The key of the job the user asked to see from its notification, while it floats.
    QString m_asked;
    QVBoxLayout *m_box = nullptr;
    bool m_rebuilding = false;
    bool m_rebuildAgain = false;
    DeviceJobCard *m_card = nullptr;
    QLabel *m_more = nullptr;
    bool m_covered = false;
};
