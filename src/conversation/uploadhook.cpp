#include "conversation/uploadhook.h"

#include "client/apiclient.h"
#include "composer/maccomposer.h"
#include "session/session.h"

#include <QPointer>

namespace {

QCoro::Task<Result<Attachment>> uploadThrough(QPointer<ApiClient> api, QByteArray data, QString filename, QString mime,
                                              std::function<void(double)> progress, QObject *cancelWith)
{
    if (!api)
        co_return Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
    co_return co_await api->upload(std::move(data), std::move(filename), std::move(mime), std::move(progress),
                                   cancelWith);
}

} // namespace

void connectUploads(MacComposer *composer, Session *session)
{
    if (!composer || !session || !session->api())
        return;
    QPointer<ApiClient> api = session->api();
    composer->setUploader([api](QByteArray data, QString filename, QString mime, std::function<void(double)> progress,
                                QObject *cancelWith) {
        return uploadThrough(api, std::move(data), std::move(filename), std::move(mime), std::move(progress),
                             cancelWith);
    });
}
