#pragma once

#include "client/models.h"
#include "devicejobs/jobviews.h"
#include "devicejobs/textpane.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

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
    // The chips of the jobs the chat of `thread` with the bot `botId` shows (devicejobs::chatShows).
    DeviceJobChips(DeviceJobStore *store, const std::optional<QString> &thread, const QString &botId,
                   QWidget *parent = nullptr);
    QList<DeviceJobChip *> chips() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    void rebuild();
    void rebuildNow();

    QPointer<DeviceJobStore> m_store;
    std::optional<QString> m_thread;
    QString m_botId;
    QVBoxLayout *m_box = nullptr;
    bool m_rebuilding = false;
    bool m_rebuildAgain = false;
    QHash<QString, DeviceJobChip *> m_chips;
};
