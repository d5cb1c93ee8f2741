#pragma once
// The process's one image service. Every remote image the client shows (message thumbnails, the
// zoom and the image viewer, the composer's tray, markdown images) is fetched through it on the
// session's network manager, so the service's own images carry the session cookie; decoded off
// the GUI thread by one policy (raster kinds only, bounded by the image budget); and kept in one
// cache. The app builds it once and hands it to the views that show images; a view given none
// shows names and links in place of pictures.

#include "images/imageloader.h"

#include <QObject>
#include <QSize>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

class QNetworkAccessManager;

class ImageService : public QObject {
    Q_OBJECT
public:
    // `signOut` runs when the service origin answers an image request with 401, given when the
    // request went out. `cache` must outlive the service; by default the process-wide one.
    ImageService(QNetworkAccessManager *network, std::function<void(SentAt)> signOut,
                 ImageCache *cache = &ImageCache::shared(), QObject *parent = nullptr);

    // The image at `url`, its longer side at most `maxSide` pixels; see ImageLoader::image.
    QCoro::Task<Result<QImage>> image(QUrl url, double maxSide, ImageFetch fetch = {},
                                      std::function<bool()> wanted = {});
    // The image at `url` within `box` pixels; see ImageLoader::image.
    QCoro::Task<Result<QImage>> image(QUrl url, QSize box, ImageFetch fetch = {}, std::function<bool()> wanted = {});
    ImageLoader *loader() const { return m_loader; }
    // What the cache holds for `url` at `maxSide` (or within `box`), without fetching.
    std::optional<QImage> cached(const QUrl &url, double maxSide) const;
    std::optional<QImage> cached(const QUrl &url, QSize box) const;
    // Kept by a view while it shows the image of `url` at `maxSide` (or within `box`); see
    // ImageCache::Hold.
    ImageCache::Hold hold(const QUrl &url, double maxSide) const;
    ImageCache::Hold hold(const QUrl &url, QSize box) const;

private:
    std::optional<QImage> cachedUnder(const QString &key) const;
    ImageCache::Hold holdUnder(const QString &key) const;

    ImageLoader *m_loader;
};
