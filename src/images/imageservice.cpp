#include "images/imageservice.h"

ImageService::ImageService(QNetworkAccessManager *network, std::function<void(SentAt)> signOut, ImageCache *cache,
                           QObject *parent)
    : QObject(parent), m_loader(new ImageLoader(network, std::move(signOut), cache, this))
{
}

QCoro::Task<Result<QImage>> ImageService::image(QUrl url, double maxSide, ImageFetch fetch,
                                                std::function<bool()> wanted)
{
    return m_loader->image(std::move(url), maxSide, fetch, std::move(wanted));
}

QCoro::Task<Result<QImage>> ImageService::image(QUrl url, QSize box, ImageFetch fetch, std::function<bool()> wanted)
{
    return m_loader->image(std::move(url), box, fetch, std::move(wanted));
}

std::optional<QImage> ImageService::cached(const QUrl &url, double maxSide) const
{
    return cachedUnder(ImageLoader::cacheKey(url, maxSide));
}

std::optional<QImage> ImageService::cached(const QUrl &url, QSize box) const
{
    return cachedUnder(ImageLoader::cacheKey(url, box));
}

ImageCache::Hold ImageService::hold(const QUrl &url, double maxSide) const
{
    return holdUnder(ImageLoader::cacheKey(url, maxSide));
}

ImageCache::Hold ImageService::hold(const QUrl &url, QSize box) const
{
    return holdUnder(ImageLoader::cacheKey(url, box));
}

std::optional<QImage> ImageService::cachedUnder(const QString &key) const
{
    if (ImageCache *cache = m_loader->cache())
        return cache->object(key);
    return std::nullopt;
}

ImageCache::Hold ImageService::holdUnder(const QString &key) const
{
    if (ImageCache *cache = m_loader->cache())
        return cache->hold(key);
    return {};
}
