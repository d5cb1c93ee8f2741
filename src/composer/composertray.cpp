#include "composer/composertray.h"

#include "images/attachmentplan.h"
#include "images/bubbleextras.h"
#include "images/dotgrid.h"
#include "images/imageservice.h"
#include "images/imageprep.h"
#include "images/thumbnail.h"
#include "ui/buttontext.h"
#include "ui/easing.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/tween.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QVariantAnimation>
#include <QPainter>
#include <QPushButton>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int radius = 12;
constexpr int buttonSide = 20;

// A tile is one element to screen readers, named by its state, that offers removal as its action.
class TrayTileAccessible : public QAccessibleWidget {
public:
    explicit TrayTileAccessible(MacTrayTile *tile) : QAccessibleWidget(tile, QAccessible::Graphic) {}
    MacTrayTile *tile() const { return static_cast<MacTrayTile *>(widget()); }
    QStringList actionNames() const override { return {MacTrayTile::removeActionName()}; }
    void doAction(const QString &name) override
    {
        if (name == MacTrayTile::removeActionName())
            tile()->remove();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

QAccessibleInterface *trayTileAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("MacTrayTile") && object && object->isWidgetType())
        return new TrayTileAccessible(static_cast<MacTrayTile *>(object));
    return nullptr;
}

void installTileAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(trayTileAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

// ---- Tile ---------------------------------------------------------------------------------------

MacTrayTile::MacTrayTile(const Attachment &attachment, const QImage &thumb, ImageService *images, QWidget *parent)
    : QWidget(parent), m_attachment(attachment), m_thumb(thumb)
{
    if (m_thumb.isNull() && MacMessageExtras::isImage(attachment)) {
        // No thumbnail of our own: the shared one, with its first-frame cache read and its retry.
        m_remote = new MacThumbnail(attachment, images, side, this);
        m_remote->move((side - m_remote->width()) / 2, (side - m_remote->height()) / 2);
    }
    setUp();
    setAccessibleName(attachment.filename.value_or(QStringLiteral("Image")));
}

MacTrayTile::MacTrayTile(const MacUpload &upload, QWidget *parent)
    : QWidget(parent), m_pendingId(upload.id), m_thumb(upload.thumb), m_error(upload.error)
{
    if (!m_error) {
        m_progress = upload.progress;
        m_shownProgress = upload.progress;
    }
    setUp();
    if (m_error) {
        const QString text = failedText(*m_error);
        setAccessibleName(text);
        m_retry = new ui::GlyphButton(ui::Glyph::retry, text, this);
        m_retry->setObjectName(QStringLiteral("retryUpload"));
        m_retry->setToolTip(*m_error);
        m_retry->setGlyphColor(Qt::white);
        m_retry->setCellSize({side, side});
        m_retry->setGeometry(rect());
        connect(m_retry, &QAbstractButton::clicked, this, [this] {
            if (const auto retry = onRetry)
                retry();
        });
        m_remove->raise();
    } else {
        setAccessibleName(progressText(upload.progress));
    }
}

QString MacTrayTile::failedText(const QString &error)
{
    return QStringLiteral("Upload failed: ") + error + QStringLiteral(". Retry");
}

void MacTrayTile::remove()
{
    if (const auto callback = onRemove)
        callback();
}

void MacTrayTile::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void MacTrayTile::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void MacTrayTile::setHovering(bool on)
{
    if (on == m_hovering)
        return;
    m_hovering = on;
    if (m_hoverAnimation)
        m_hoverAnimation->stop();
    const double from = m_hover;
    const double to = on ? 1.0 : 0.0;
    const auto apply = [this, from, to](double t) {
        m_hover = from + (to - from) * t;
        ui::setFade(m_remove, m_hover);
        m_remove->setVisible(m_hover > 0);
        update();
    };
    // An opacity change: it stays under reduce motion.
    m_hoverAnimation = tween::timed(this, 0, 0.12, Easing::easeOut, apply);
}

void MacTrayTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_retry)
        m_retry->setGeometry(rect());
}

void MacTrayTile::setUp()
{
    setObjectName(QStringLiteral("trayTile"));
    setFixedSize(side, side);
    if (m_thumb.isNull() && !m_remote) {
        m_dots = new DotGrid(this);
        m_dots->setGeometry(rect());
        m_dots->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_remove = new ui::GlyphButton(ui::Glyph::close, QStringLiteral("Remove image"), this);
    m_remove->setObjectName(QStringLiteral("removeImage"));
    m_remove->setCellSize({buttonSide, buttonSide});
    m_remove->setGeometry(side - buttonSide - 3, 3, buttonSide, buttonSide);
    // Comes with the pointer and goes with it.
    m_hovering = underMouse();
    m_hover = m_hovering ? 1 : 0;
    m_remove->setVisible(m_hovering);
    connect(m_remove, &QAbstractButton::clicked, this, &MacTrayTile::remove);
    installTileAccessibility();
}

QString MacTrayTile::progressText(double progress)
{
    const double percent = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) * 100.0 : 0.0;
    return QStringLiteral("Uploading %1 percent").arg(qint64(percent));
}

void MacTrayTile::setProgress(double progress)
{
    // A failed upload shows its veil, not a ring.
    if (m_error || progress == m_progress)
        return;
    m_progress = progress;
    setAccessibleName(progressText(progress));
    if (m_progressAnimation)
        m_progressAnimation->stop();
    const double from = m_shownProgress;
    const auto apply = [this, from, progress](double t) {
        m_shownProgress = from + (progress - from) * t;
        update();
    };
    if (tween::reduceMotion())
        apply(1);
    else
        m_progressAnimation = tween::timed(this, 0, 0.2, Easing::linear, apply);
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
        p.fillPath(clip, Theme::fill()); // behind a thumbnail narrower than the tile, too
    }
    if (m_error) {
        p.fillPath(clip, QColor(0, 0, 0, int(0.55 * 255)));
    } else if (m_progress) {
        // The upload's ring on a dark veil, never quite empty so that it shows from the start.
        p.fillPath(clip, QColor(0, 0, 0, int(0.45 * 255)));
        const QRectF ring = QRectF(rect()).adjusted(16, 16, -16, -16);
        p.setPen(QPen(QColor(255, 255, 255, int(0.25 * 255)), 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        const double shown = std::clamp(std::isfinite(m_shownProgress) ? m_shownProgress : 0.0, 0.04, 1.0);
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, 90 * 16, -int(std::round(shown * 360 * 16)));
    }
    p.setPen(QPen(m_error ? Theme::danger() : Theme::hairline(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    if (m_hover <= 0)
        return;
    // A disc of glass behind the remove button keeps it readable on any picture.
    p.setOpacity(m_hover);
    QPainterPath disc;
    disc.addEllipse(QRectF(m_remove->geometry()).adjusted(1, 1, -1, -1));
    ui::paintGlass(p, disc, ui::GlassLook::bar(m_remove->underMouse()));
}

// ---- Tray ---------------------------------------------------------------------------------------

MacComposerTray::MacComposerTray(ImageService *images, QWidget *parent) : QWidget(parent), m_images(images)
{
    setObjectName(QStringLiteral("composerTray"));
    setAccessibleName(QStringLiteral("Attachments"));
}

void MacComposerTray::set(const QList<Attachment> &files, const QHash<QString, QImage> &thumbs,
                          const QList<MacUpload> &pending)
{
    // The old items may be inside their own button's click: they go once it returns.
    for (QWidget *item : std::as_const(m_items)) {
        item->hide();
        if (auto *tile = qobject_cast<MacTrayTile *>(item)) {
            tile->onRemove = nullptr;
            tile->onRetry = nullptr;
        }
        item->disconnect(this);
        item->deleteLater();
    }
    m_items.clear();
    m_tiles.clear();
    m_chips.clear();
    for (const Attachment &file : files) {
        const auto remove = [this, file] {
            if (const auto callback = onRemoveFile)
                callback(file);
        };
        if (!MacMessageExtras::isImage(file)) {
            const QString name = file.filename.value_or(QString());
            auto *chip = new QPushButton(ui::glyphIcon(ui::Glyph::close, Theme::muted(), 10), QString(), this);
            // A file name shows as it is and makes no Alt shortcut that would remove the file.
            ui::setLiteralText(chip, name.isEmpty() ? QStringLiteral("File") : name);
            chip->setObjectName(QStringLiteral("fileChip"));
            chip->setAccessibleName(QStringLiteral("Remove ") + (name.isEmpty() ? QStringLiteral("file") : name));
            chip->setLayoutDirection(Qt::RightToLeft); // the name, then the mark
            connect(chip, &QPushButton::clicked, this, remove);
            m_chips.append(chip);
            m_items.append(chip);
            continue;
        }
        const QImage thumb = file.id ? thumbs.value(*file.id) : QImage();
        auto *tile = new MacTrayTile(file, thumb, m_images, this);
        tile->onRemove = remove;
        m_tiles.append(tile);
        m_items.append(tile);
    }
    for (const MacUpload &upload : pending) {
        auto *tile = new MacTrayTile(upload, this);
        const QUuid id = upload.id;
        tile->onRemove = [this, id] {
            if (const auto callback = onRemovePending)
                callback(id);
        };
        tile->onRetry = [this, id] {
            if (const auto callback = onRetry)
                callback(id);
        };
        m_tiles.append(tile);
        m_items.append(tile);
    }
    place();
    for (QWidget *item : std::as_const(m_items))
        item->show();
    updateGeometry();
}

void MacComposerTray::setProgress(const QUuid &id, double progress)
{
    for (MacTrayTile *tile : std::as_const(m_tiles))
        if (tile->pendingId() == id)
            tile->setProgress(progress);
}

void MacComposerTray::place()
{
    int x = 0;
    for (QWidget *item : std::as_const(m_items)) {
        const QSize hint = qobject_cast<MacTrayTile *>(item) ? QSize(MacTrayTile::side, MacTrayTile::side)
                                                             : item->sizeHint();
        item->setGeometry(x, (MacTrayTile::side - hint.height()) / 2, hint.width(), hint.height());
        x += hint.width() + spacing;
    }
}

QSize MacComposerTray::sizeHint() const
{
    int w = 0;
    for (QWidget *item : std::as_const(m_items))
        w += item->width() + spacing;
    return {std::max(0, w - spacing), m_items.isEmpty() ? 0 : MacTrayTile::side};
}
