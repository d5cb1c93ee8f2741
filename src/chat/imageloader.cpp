#include "chat/imageloader.h"

#include "client/origin.h"

#include <QBuffer>
#include <QFuture>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QScopeGuard>
#include <QThreadPool>

#include <QCoroFuture>
#include <QCoroNetworkReply>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

// ---- cache

ImageCache::ImageCache(qint64 budgetBytes) : m_budget(std::max<qint64>(budgetBytes, 0)) {}

ImageCache &ImageCache::shared()
{
    static ImageCache cache;
    return cache;
}

std::optional<QImage> ImageCache::object(const QString &key)
{
    const auto found = m_index.constFind(key);
    if (found == m_index.constEnd())
        return std::nullopt;
    m_entries.splice(m_entries.begin(), m_entries, found.value());
    return m_entries.front().image;
}

void ImageCache::insert(const QString &key, const QImage &image)
{
    remove(key);
    const qint64 cost = image.sizeInBytes();
    if (image.isNull() || cost > m_budget)
        return;
    m_entries.push_front({key, image, cost});
    m_index.insert(key, m_entries.begin());
    m_total += cost;
    evictToBudget();
}

void ImageCache::remove(const QString &key)
{
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return;
    m_total -= found.value()->cost;
    m_entries.erase(found.value());
    m_index.erase(found);
}

void ImageCache::clear()
{
    m_entries.clear();
    m_index.clear();
    m_total = 0;
}

void ImageCache::setBudget(qint64 bytes)
{
    m_budget = std::max<qint64>(bytes, 0);
    evictToBudget();
}

void ImageCache::evictToBudget()
{
    while (m_total > m_budget && !m_entries.empty()) {
        const Entry &last = m_entries.back();
        m_total -= last.cost;
        m_index.remove(last.key);
        m_entries.pop_back();
    }
}

// ---- decoding

namespace {

// Raster kinds only: a vector or document format would let a page served as an image reach a
// parser that has nothing to do with pictures.
bool isAcceptedFormat(const QByteArray &format)
{
    static const QByteArray accepted[] = {"png", "jpeg", "jpg", "gif", "webp", "bmp"};
    return std::find(std::begin(accepted), std::end(accepted), format.toLower()) != std::end(accepted);
}

// The whole pixel side of a finite positive maximum, at least one pixel.
int pixelSide(double maxSide)
{
    return int(std::clamp(std::floor(maxSide), 1.0, double(1 << 20)));
}

QSize fitted(const QSize &size, int side)
{
    if (std::max(size.width(), size.height()) <= side)
        return size;
    QSize out = size.scaled(side, side, Qt::KeepAspectRatio);
    return out.expandedTo(QSize(1, 1));
}

APIError failure(qint64 status, const QString &message) { return APIError{status, message, std::nullopt, false}; }

} // namespace

QImage ImageLoader::downsample(const QByteArray &bytes, double maxSide)
{
    if (bytes.isEmpty() || !std::isfinite(maxSide) || maxSide <= 0)
        return {};
    const int side = pixelSide(maxSide);

    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (!isAcceptedFormat(format) || !buffer.seek(0))
        return {};

    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);

    // The header's size is what the decoder would allocate: refuse what is too large before
    // any pixel is read, so a small file cannot expand into a huge bitmap.
    const QSize declared = reader.size();
    if (declared.isValid()) {
        if (declared.isEmpty() || qint64(declared.width()) * declared.height() > maxPixels)
            return {};
        const QSize target = fitted(declared, side);
        if (target != declared && reader.supportsOption(QImageIOHandler::ScaledSize))
            reader.setScaledSize(target);
    }

    QImage image = reader.read();
    if (image.isNull() || qint64(image.width()) * image.height() > maxPixels)
        return {};
    const QSize target = fitted(image.size(), side);
    if (target != image.size())
        image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// ---- loading

ImageLoader::ImageLoader(QNetworkAccessManager *network, std::function<void()> signOut, ImageCache *cache,
                         QObject *parent)
    : QObject(parent), m_network(network), m_signOut(std::move(signOut)), m_cache(cache)
{
    // Qt refuses decodes above a process-wide allocation limit; make room for the largest image
    // accepted here (4 bytes a pixel). Raised once, before any decode of ours runs.
    static std::once_flag raised;
    std::call_once(raised, [] {
        const int neededMB = int((maxPixels * 4 + (1 << 20) - 1) >> 20);
        if (QImageReader::allocationLimit() < neededMB)
            QImageReader::setAllocationLimit(neededMB);
    });
}

QString ImageLoader::cacheKey(const QUrl &url, double maxSide)
{
    const double whole = std::isfinite(maxSide) ? std::trunc(std::clamp(maxSide, -1e15, 1e15)) : 0.0;
    return url.toString(QUrl::FullyEncoded) + u'#' + QString::number(qint64(whole));
}

QCoro::Task<Result<QImage>> ImageLoader::image(QUrl url, double maxSide)
{
    if (!std::isfinite(maxSide) || maxSide <= 0)
        co_return failure(0, loadFailedText());
    const QString key = cacheKey(url, maxSide);
    if (m_cache) {
        if (auto cached = m_cache->object(key))
            co_return *cached;
    }

    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        co_return failure(0, loadFailedText());
    if (!m_network)
        co_return Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));

    QPointer<ImageLoader> self(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    QPointer<QNetworkReply> reply = m_network->get(request);
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [r = reply.get(), tooLarge](qint64 received, qint64 total) {
                         if ((received > maxReplyBytes || total > maxReplyBytes) && !*tooLarge) {
                             *tooLarge = true;
                             r->abort();
                         }
                     });
    co_await reply.get();
    if (!reply || !self)
        co_return Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (statusAttr.isValid() && statusAttr.toInt() != 200) {
        const int status = statusAttr.toInt();
        // Only the service can end the session: another host's 401 is its own business. After a
        // redirect the answer comes from where the reply ended up.
        if (status == 401 && isServiceUrl(reply->url()) && m_signOut)
            m_signOut();
        co_return failure(status, loadFailedText());
    }
    if (*tooLarge)
        co_return failure(0, loadFailedText());
    if (!statusAttr.isValid() || reply->error() != QNetworkReply::NoError) {
        const auto code = reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : reply->error();
        co_return Error::transport(code, reply->errorString());
    }
    const QByteArray bytes = reply->readAll();

    // Decoding runs on a pool thread and finishes even when the caller goes away.
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> decoded = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, bytes, maxSide] {
        promise->addResult(downsample(bytes, maxSide));
        promise->finish();
    });
    const QImage image = co_await decoded;
    if (!self)
        co_return Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
    if (image.isNull())
        co_return failure(0, notAnImageText());
    if (m_cache)
        m_cache->insert(key, image);
    co_return image;
}
