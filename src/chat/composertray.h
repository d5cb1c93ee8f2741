#pragma once
// The row of small tiles above the composer's text field: the images already attached to the
// next message, then those still being prepared or uploaded (with a ring for their progress).
// Each tile has a button that removes it.

#include "client/models.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class DotGrid;

namespace chatui {
class GlyphButton;
}

class MacTrayTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 56;

    // An attached image (`thumb` may be null: it is then fetched), or a pending upload.
    MacTrayTile(const Attachment &attachment, const QImage &thumb, QWidget *parent);
    MacTrayTile(quint64 pendingId, const QImage &thumb, double progress, QWidget *parent);

    bool isPending() const { return m_pendingId.has_value(); }
    std::optional<quint64> pendingId() const { return m_pendingId; }
    const std::optional<Attachment> &attachment() const { return m_attachment; }
    double progress() const { return m_progress; }
    void setProgress(double progress);
    const QImage &thumb() const { return m_thumb; }
    chatui::GlyphButton *removeButton() const { return m_remove; }

    std::function<void()> onRemove;

    QSize sizeHint() const override { return {side, side}; }

    // "Uploading 42 percent": the progress times 100, cut to a whole number.
    static QString progressText(double progress);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setUp();
    void fetch();

    std::optional<Attachment> m_attachment;
    std::optional<quint64> m_pendingId;
    QImage m_thumb;
    double m_progress = 0;
    DotGrid *m_dots = nullptr;
    chatui::GlyphButton *m_remove = nullptr;
};

class MacComposerTray : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 10;

    struct Pending {
        quint64 id = 0;
        QImage thumb;
        double progress = 0;
    };

    explicit MacComposerTray(QWidget *parent = nullptr);

    // Attached files first, then pending uploads, each in their order.
    void set(const QList<Attachment> &files, const QHash<QString, QImage> &thumbs, const QList<Pending> &pending);
    void setProgress(quint64 id, double progress);
    QList<MacTrayTile *> tiles() const { return m_tiles; }
    bool isEmpty() const { return m_tiles.isEmpty(); }

    std::function<void(const Attachment &)> onRemoveFile;
    std::function<void(quint64)> onRemovePending;

    QSize sizeHint() const override;

private:
    void place();
    QList<MacTrayTile *> m_tiles;
};
