#pragma once
// The usage pane's loading and its CSV export, free of widgets. The summary of a range falls back
// to the user's own figures only while nothing is shown yet; a load that a newer range overtook
// writes nothing. The export is a plain download of the service's file, written unchanged.

#include "client/models.h"
#include "platform/boundtask.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class Session;

class UsageLoader : public QObject {
    Q_OBJECT
public:
    explicit UsageLoader(QPointer<Session> session, QObject *parent = nullptr);

    const std::optional<Usage> &usage() const { return m_usage; }
    // The query the figures shown were loaded for.
    const QString &shownQuery() const { return m_shownQuery; }
    // The figures shown belong to an earlier range: the newest range's summary could not be had.
    bool stale() const { return m_usage && m_failedQuery && *m_failedQuery == m_query; }
    bool loading() const { return !m_task.isDone(); }

    // Loads the summary of `query` ("from=…&to=…"); a load still running is given up first.
    void load(const QString &query);
    // Gives up the running load; it writes nothing.
    void cancel();
    // Figures handed in before any load (the settings window may have them already).
    void seed(Usage usage);

signals:
    // After each load that ended (not one that was given up), whatever its outcome.
    void loaded();

private:
    BoundTask run(quint64 generation, QString query);

    QPointer<Session> m_session;
    std::optional<Usage> m_usage;
    QString m_query;
    QString m_shownQuery;
    std::optional<QString> m_failedQuery;
    quint64 m_generation = 0;
    BoundTask m_task;
};

namespace usageexport {

// The largest export written; a larger reply is refused.
inline constexpr qint64 maxBytes = 512LL * 1024 * 1024;

// The file's address: "/api/usage/export.csv?" and the query, on the service origin.
QUrl address(const QString &query);
// Downloads `source` with `network` (its cookies only, none of the app's own headers) and, on a
// 200, writes the bytes to `path` whole or not at all. Anything else calls `beep` and leaves the
// file as it was. True when the file was written. Not tied to any view.
QCoro::Task<bool> download(QPointer<QNetworkAccessManager> network, QUrl source, QString path,
                           std::function<void()> beep);

} // namespace usageexport
