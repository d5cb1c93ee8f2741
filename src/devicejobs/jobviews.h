#pragma once
// Which device jobs the views show and how, their texts, and the cards held by the user: what the
// card, the card list, the chip and the floating stack share.

#include "client/models.h"
#include "devicejobs/devicejobstore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace devicejobs {

// Shell and coding-agent jobs come from two tables whose ids may meet: a view names a job by its
// kind and id together.
bool isEngineJob(const DeviceJob &job);
QString jobKey(const DeviceJob &job);
QString jobKey(const JobKey &job);

// The jobs the views show: the store's listed shell jobs, then the coding-agent jobs waiting for
// the user, each as a job of kind "chat" whose command is what it asks (engine, mode, permission,
// folder) and whose payload keeps the prompts.
QList<DeviceJob> shownJobs(const DeviceJobStore *store);
// Approved, waiting for a place among the runs.
bool isQueued(const DeviceJobStore *store, const DeviceJob &job);

// Cards the user is reading (output or full command open, or under the pointer), by job key: such a
// card stays a card when its job folds. Kept beside the store so that every view of it agrees.
bool isHeld(const DeviceJobStore *store, const QString &key);

// Whether the chat of `thread` with the bot `botId` shows `job`: a job of a thread in the chat of
// that thread; a job of no thread only in a chat of no thread of the bot that asked for it, so a
// job that names no bot is no chat's, and a new chat never shows another bot's job.
bool chatShows(const DeviceJob &job, const std::optional<QString> &thread, const QString &botId);
// Which jobs that chat shows as cards (not folded, or held) or as chips (folded, not held).
QList<DeviceJob> cardJobs(const QList<DeviceJob> &jobs, const std::optional<QString> &thread, const QString &botId,
                          const std::function<bool(const QString &key)> &held = {});
QList<DeviceJob> chipJobs(const QList<DeviceJob> &jobs, const std::optional<QString> &thread, const QString &botId,
                          const std::function<bool(const QString &key)> &held = {});
// The jobs that float: no card list on screen shows them, and they are not folded, are held, or
// failed (a failed run that no chat shows stays until it is closed).
QList<DeviceJob> floatingJobs(const QList<DeviceJob> &jobs, const std::function<bool(const DeviceJob &)> &shown,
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

} // namespace devicejobs
