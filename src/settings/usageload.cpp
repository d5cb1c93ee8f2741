#include "settings/usageload.h"

#include "client/endpoints.h"
#include "client/origin.h"
#include "session/session.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <memory>

UsageLoader::UsageLoader(QPointer<Session> session, QObject *parent) : QObject(parent), m_session(std::move(session)) {}

void UsageLoader::load(const QString &query)
{
    m_query = query;
    m_task = run(++m_generation, query);
}

void UsageLoader::seed(Usage usage)
{
    m_usage = std::move(usage);
    m_shownQuery = m_query;
    m_failedQuery.reset();
}

void UsageLoader::cancel()
{
    ++m_generation;
    m_task = BoundTask();
}

BoundTask UsageLoader::run(quint64 generation, QString query)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    auto summary = co_await session->request<std::optional<Usage>>(QStringLiteral("/api/usage/summary?") + query);
    // Overtaken by a newer range, or given up: its figures would be the wrong ones.
    if (generation != m_generation)
        co_return;
    if (summary && summary->value) {
        m_usage = std::move(summary->value);
        m_shownQuery = query;
        m_failedQuery.reset();
        emit loaded();
        co_return;
    }
    if (m_usage) {
        // Keep what is shown, but it is not this range's.
        m_failedQuery = query;
        emit loaded();
        co_return;
    }
    if (!session)
        co_return;
    auto mine = co_await session->request<std::optional<Usage>>(endpoints::myUsage);
    if (generation != m_generation)
        co_return;
    m_usage = mine ? mine->value : std::nullopt;
    m_shownQuery = query;
    m_failedQuery.reset();
    emit loaded();
}

namespace usageexport {

QUrl address(const QString &query)
{
    return serviceUrl(QStringLiteral("/api/usage/export.csv?") + query);
}

QCoro::Task<bool> download(QPointer<QNetworkAccessManager> network, QUrl source, QString path,
                           std::function<void()> beep)
{
    const auto fail = [&beep] {
        if (beep)
            beep();
        return false;
    };
    if (!network)
        co_return fail();
    QNetworkRequest request(source);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network->get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [r = reply.get(), tooLarge](qint64 received, qint64) {
        if (received > maxBytes && !*tooLarge) {
            *tooLarge = true;
            r->abort();
        }
    });
    co_await reply.get();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (*tooLarge || reply->error() != QNetworkReply::NoError || status != 200)
        co_return fail();
    const QByteArray bytes = reply->readAll();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        co_return fail();
    co_return true;
}

} // namespace usageexport
