#pragma once
// Remote images of messages: fetched once per address and size, decoded off the GUI thread
// straight to a bitmap no larger than asked for, and kept in a process-wide cache.

#include "client/apierror.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <list>
#include <optional>

class QNetworkAccessManager;

// Decoded images by key, least recently used evicted once their bytes exceed the budget. GUI
// thread only.
class ImageCache {
public:
    static constexpr qint64 defaultBudgetBytes = qint64(256) << 20;

    explicit ImageCache(qint64 budgetBytes = defaultBudgetBytes);
    ImageCache(const ImageCache &) = delete;
    ImageCache &operator=(const ImageCache &) = delete;

    // The one cache every view and loader of the process shares.
    static ImageCache &shared();

    // The image under `key`, which becomes the most recently used; absent when not held.
    std::optional<QImage> object(const QString &key);
    bool contains(const QString &key) const { return m_index.contains(key); }
    // Stores or replaces; an image larger than the whole budget is not kept.
    void insert(const QString &key, const QImage &image);
    void remove(const QString &key);
    void clear();

    qint64 budget() const { return m_budget; }
    void setBudget(qint64 bytes);
    qint64 totalBytes() const { return m_total; }
    qsizetype count() const { return m_index.size(); }

private:
    struct Entry {
        QString key;
        QImage image;
        qint64 cost = 0;
    };
    void evictToBudget();

    std::list<Entry> m_entries; // most recently used first
    QHash<QString, std::list<Entry>::iterator> m_index;
    qint64 m_budget;
    qint64 m_total = 0;
};

// The error the image intake reports when an image cannot be attached.
struct UploadFailure {
    QString message;
    QString description() const { return message; }
    friend bool operator==(const UploadFailure &, const UploadFailure &) = default;
};

class ImageLoader : public QObject {
    Q_OBJECT
public:
    // Bounds on what a remote server can make the client hold.
    static constexpr qint64 maxReplyBytes = qint64(32) << 20;
    static constexpr qint64 maxPixels = 40'000'000;
    static constexpr int timeoutMs = 60'000;

    // `signOut` runs when the service origin answers 401 (a 401 from elsewhere signs no one out).
    // `cache` must outlive the loader; by default the process-wide one.
    ImageLoader(QNetworkAccessManager *network, std::function<void()> signOut, ImageCache *cache = &ImageCache::shared(),
                QObject *parent = nullptr);

    // The image at `url`, its longer side at most `maxSide` pixels (finite and positive), from the
    // cache when held, else fetched and decoded. Only http and https are fetched. Fails with
    // APIError "Couldn't load the image" (the HTTP status, or 0) or "Not an image" (0), or with
    // the transport error of the fetch. Failures are not cached.
    QCoro::Task<Result<QImage>> image(QUrl url, double maxSide);

    // The address as an absolute URL, "#", and the whole part of the side.
    static QString cacheKey(const QUrl &url, double maxSide);

    // The first image of `bytes`, upright, no larger than `maxSide` on its longer side (never
    // enlarged). A null image when the bytes are not an image of a supported kind, or declare
    // more than maxPixels. Any thread.
    static QImage downsample(const QByteArray &bytes, double maxSide);

    ImageCache *cache() const { return m_cache; }

    static QString loadFailedText() { return QStringLiteral("Couldn't load the image"); }
    static QString notAnImageText() { return QStringLiteral("Not an image"); }

private:
    QPointer<QNetworkAccessManager> m_network;
    std::function<void()> m_signOut;
    ImageCache *m_cache;
};
