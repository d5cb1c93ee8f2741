#include "chat/composertray.h"

#include "chat/attachmentplan.h"
#include "chat/bubbleextras.h"
#include "chat/chatui.h"
#include "chat/dotgrid.h"
#include "chat/imageloader.h"
#include "chat/imageprep.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <QCoroTask>

#include <algorithm>
#include <cmath>

namespace {

constexpr int radius = 12;
constexpr int buttonSide = 20;

QCoro::Task<> fetchThumb(QPointer<MacTrayTile> tile, QUrl url, std::function<void(const QImage &)> apply)
{
    ImageLoader *loader = MacMessageExtras::loader();
    if (!loader)
        co_return;
    auto image = co_await loader->image(url, imageprep::thumbPixels);
    if (tile && image)
        apply(*image);
}

} // namespace

// ---- Tile ---------------------------------------------------------------------------------------

MacTrayTile::MacTrayTile(const Attachment &attachment, const QImage &thumb, QWidget *parent)
    : QWidget(parent), m_attachment(attachment), m_thumb(thumb)
{
    setUp();
    setAccessibleName(attachment.filename.value_or(QStringLiteral("Image")));
    if (m_thumb.isNull())
        fetch();
}

MacTrayTile::MacTrayTile(quint64 pendingId, const QImage &thumb, double progress, QWidget *parent)
    : QWidget(parent), m_pendingId(pendingId), m_thumb(thumb), m_progress(progress)
{
    setUp();
    setAccessibleName(progressText(progress));
}

void MacTrayTile::setUp()
{
    setObjectName(QStringLiteral("trayTile"));
    setFixedSize(side, side);
    if (m_thumb.isNull()) {
        m_dots = new DotGrid(this);
        m_dots->setGeometry(rect());
        m_dots->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_remove = new chatui::GlyphButton(chatui::Glyph::close, QStringLiteral("Remove image"), this);
    m_remove->setObjectName(QStringLiteral("removeImage"));
    m_remove->setCellSize({buttonSide, buttonSide});
    m_remove->setGeometry(side - buttonSide - 3, 3, buttonSide, buttonSide);
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        if (onRemove)
            onRemove();
    });
}

void MacTrayTile::fetch()
{
    if (!m_attachment || !MacMessageExtras::isImage(*m_attachment))
        return;
    const auto url = attachmentFileURL(*m_attachment);
    if (!url)
        return;
    fetchThumb(this, *url, [this](const QImage &image) {
        m_thumb = image;
        delete m_dots;
        m_dots = nullptr;
        update();
    });
}

QString MacTrayTile::progressText(double progress)
{
    const double percent = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) * 100.0 : 0.0;
    return QStringLiteral("Uploading %1 percent").arg(qint64(percent));
}

void MacTrayTile::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    setAccessibleName(progressText(progress));
    update();
}

void MacTrayTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius, radius);
    if (!m_thumb.isNull()) {
        p.save();
        p.setClipPath(clip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF scaled = QSizeF(m_thumb.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled), m_thumb);
        p.restore();
    } else if (!m_dots) {
        p.fillPath(clip, Theme::fill());
    }
    if (m_pendingId) {
        // The upload's ring on a dark veil, never quite empty so that it shows from the start.
        p.fillPath(clip, QColor(0, 0, 0, int(0.45 * 255)));
        const QRectF ring = QRectF(rect()).adjusted(16, 16, -16, -16);
        p.setPen(QPen(QColor(255, 255, 255, int(0.25 * 255)), 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        const double shown = std::clamp(std::isfinite(m_progress) ? m_progress : 0.0, 0.04, 1.0);
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, 90 * 16, -int(std::round(shown * 360 * 16)));
    }
    p.setPen(QPen(Theme::hairline(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // A disc behind the remove button keeps it readable on any picture.
    p.setPen(Qt::NoPen);
    QColor disc = Theme::card();
    disc.setAlphaF(0.9f);
    p.setBrush(disc);
    p.drawEllipse(QRectF(m_remove->geometry()).adjusted(1, 1, -1, -1));
}

// ---- Tray ---------------------------------------------------------------------------------------

MacComposerTray::MacComposerTray(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("composerTray"));
    setAccessibleName(QStringLiteral("Attachments"));
}

void MacComposerTray::set(const QList<Attachment> &files, const QHash<QString, QImage> &thumbs,
                          const QList<Pending> &pending)
{
    // The old tiles may be inside their own remove button's click: they go once it returns.
    for (MacTrayTile *tile : std::as_const(m_tiles)) {
        tile->hide();
        tile->onRemove = nullptr;
        tile->deleteLater();
    }
    m_tiles.clear();
    for (const Attachment &file : files) {
        const QImage thumb = file.id ? thumbs.value(*file.id) : QImage();
        auto *tile = new MacTrayTile(file, thumb, this);
        tile->onRemove = [this, file] {
            if (onRemoveFile)
                onRemoveFile(file);
        };
        m_tiles.append(tile);
    }
    for (const Pending &upload : pending) {
        auto *tile = new MacTrayTile(upload.id, upload.thumb, upload.progress, this);
        const quint64 id = upload.id;
        tile->onRemove = [this, id] {
            if (onRemovePending)
                onRemovePending(id);
        };
        m_tiles.append(tile);
    }
    place();
    for (MacTrayTile *tile : std::as_const(m_tiles))
        tile->show();
    updateGeometry();
}

void MacComposerTray::setProgress(quint64 id, double progress)
{
    for (MacTrayTile *tile : std::as_const(m_tiles))
        if (tile->pendingId() == id)
            tile->setProgress(progress);
}

void MacComposerTray::place()
{
    int x = 0;
    for (MacTrayTile *tile : std::as_const(m_tiles)) {
        tile->move(x, 0);
        x += MacTrayTile::side + spacing;
    }
}

QSize MacComposerTray::sizeHint() const
{
    const int n = int(m_tiles.size());
    return {n == 0 ? 0 : n * MacTrayTile::side + (n - 1) * spacing, n == 0 ? 0 : MacTrayTile::side};
}
