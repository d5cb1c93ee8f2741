#include "images/imageservice.h"

ImageService::ImageService(QNetworkAccessManager *network, std::function<void()> signOut, ImageCache *cache,
                           QObject *parent)
    : QObject(parent), m_loader(new ImageLoader(network, std::move(signOut), cache, this))
{
}

QCoro::Task<Result<QImage>> ImageService::image(QUrl url, double maxSide, ImageFetch fetch,
                                                std::function<bool()> wanted)
{
    return m_loader->image(std::move(url), maxSide, fetch, std::move(wanted));
}

std::optional<QImage> ImageService::cached(const QUrl &url, double maxSide) const
{
    if (ImageCache *cache = m_loader->cache())
        return cache->object(ImageLoader::cacheKey(url, maxSide));
    return std::nullopt;
}

ImageCache::Hold ImageService::hold(const QUrl &url, double maxSide) const
{
    if (ImageCache *cache = m_loader->cache())
        return cache->hold(ImageLoader::cacheKey(url, maxSide));
    return {};
}
