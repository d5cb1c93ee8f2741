#include "chat/maccomposer.h"

#include "chat/chatui.h"
#include "chat/imageprep.h"
#include "ui/theme.h"

#include <QFuture>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPromise>
#include <QScrollBar>
#include <QTextBlock>
#include <QThreadPool>

#include <QCoroFuture>

#include <cmath>
#include <memory>

namespace {

constexpr int maxLines = 8;
constexpr int panelRadius = 20;
constexpr int buttonSide = 28;
constexpr int trayTop = 8;

QString tooManyText()
{
    return QStringLiteral("Up to %1 images can be attached").arg(MacComposer::maxImages);
}

// An item read, checked and prepared, with the thumbnail its tile shows.
struct Intake {
    ImagePreparation preparation;
    QImage thumb;
};

// Runs on a pool thread: nothing here touches a widget.
Intake takeIn(const DroppedItem &item)
{
    QByteArray bytes;
    if (!item.path.isEmpty()) {
        UploadFailure failure;
        auto read = imageprep::readFile(item.path, &failure);
        if (!read)
            return {{std::nullopt, failure}, {}};
        bytes = std::move(*read);
    } else {
        if (item.data.size() > imageprep::readCap)
            return {{std::nullopt, UploadFailure{imageprep::tooLargeToReadText()}}, {}};
        bytes = item.data;
    }
    Intake out;
    out.preparation = imageprep::prepare(bytes, item.name.isEmpty() ? QStringLiteral("Image") : item.name);
    if (out.preparation.ok())
        out.thumb = ImageLoader::downsample(out.preparation.image->data, imageprep::thumbPixels);
    return out;
}

} // namespace

// ---- Field ----------------------------------------------------------------------------------------

MacComposerField::MacComposerField(MacComposer *owner) : QPlainTextEdit(owner), m_owner(owner)
{
    setObjectName(QStringLiteral("composerField"));
    setAccessibleName(QStringLiteral("Message"));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(2);
}

// The composer's capsule is drawn darker while the field has focus; all of it has to repaint,
// not only the part behind the field.
void MacComposerField::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    m_owner->update();
}

void MacComposerField::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    m_owner->update();
}

int MacComposerField::idealHeight() const
{
    const QFontMetrics fm(font());
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, maxLines);
    return lines * fm.lineSpacing() + int(2 * document()->documentMargin()) + 2;
}

void MacComposerField::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Tab || key == Qt::Key_Up || key == Qt::Key_Down) && mods == Qt::NoModifier
        && m_owner->keyHandler && m_owner->keyHandler(key)) {
        event->accept();
        return;
    }
    if (key == Qt::Key_Tab && mods == Qt::NoModifier) {
        // Tab is not typed into a message: it moves on.
        event->ignore();
        focusNextChild();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
        event->accept();
        m_owner->returnPressed();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::ShiftModifier) {
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// ---- Composer -------------------------------------------------------------------------------------

MacComposer::MacComposer(QWidget *parent)
    : QWidget(parent), m_field(new MacComposerField(this)),
      m_send(new chatui::GlyphButton(chatui::Glyph::send, QStringLiteral("Send"), this)),
      m_plus(new chatui::GlyphButton(chatui::Glyph::plus, QStringLiteral("Add"), this)), m_errorLabel(new QLabel(this)),
      m_tray(new MacComposerTray(this))
{
    setObjectName(QStringLiteral("composer"));
    setAccessibleName(QStringLiteral("Composer"));
    m_send->setObjectName(QStringLiteral("send"));
    m_send->setCellSize({buttonSide, buttonSide});
    m_plus->setObjectName(QStringLiteral("add"));
    m_plus->setCellSize({buttonSide, buttonSide});
    m_plus->hide();
    m_errorLabel->setObjectName(QStringLiteral("composerError"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(chatui::font(chatui::TextStyle::callout));
    m_errorLabel->hide();
    m_tray->hide();
    m_tray->onRemoveFile = [this](const Attachment &file) { removeFile(file); };
    m_tray->onRemovePending = [this](quint64 id) { removePending(id); };
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        refresh();
        relayout();
        updateGeometry();
        if (!m_settingDraft)
            emit draftEdited(draft());
    });
    connect(m_send, &QAbstractButton::clicked, this, &MacComposer::sendPressed);
    connect(m_plus, &QAbstractButton::clicked, this, [this] {
        if (m_plusMenu)
            m_plusMenu->popup(m_plus->mapToGlobal(QPoint(0, -m_plusMenu->sizeHint().height() - 4)));
    });
    const auto colours = [this] {
        QPalette p = m_errorLabel->palette();
        p.setColor(QPalette::WindowText, Theme::danger());
        m_errorLabel->setPalette(p);
        m_plus->setGlyphColor(Theme::muted());
        QPalette fp = m_field->palette();
        fp.setColor(QPalette::PlaceholderText, Theme::muted());
        fp.setColor(QPalette::Text, Theme::ink());
        fp.setColor(QPalette::Base, Qt::transparent);
        m_field->setPalette(fp);
        refresh();
        update();
    };
    colours();
    connect(Theme::instance(), &Theme::sideChanged, this, colours);
    setName(QString());
    refresh();
}

void MacComposer::setName(const QString &name)
{
    m_field->setPlaceholderText(name.isEmpty() ? QStringLiteral("Message") : QStringLiteral("Message ") + name);
}

QString MacComposer::draft() const
{
    return m_field->toPlainText();
}

void MacComposer::setDraft(const QString &draft)
{
    if (draft == m_field->toPlainText())
        return;
    m_settingDraft = true;
    m_field->setPlainText(draft);
    m_field->moveCursor(QTextCursor::End);
    m_settingDraft = false;
    refresh();
}

void MacComposer::setFiles(const QList<Attachment> &files)
{
    if (files == m_files)
        return;
    m_files = files;
    // Thumbnails of files no longer attached are not needed; a file that comes back later is
    // fetched from the service instead.
    for (auto it = m_thumbs.begin(); it != m_thumbs.end();) {
        const QString &id = it.key();
        const bool kept =
            std::any_of(m_files.cbegin(), m_files.cend(), [&](const Attachment &a) { return a.id == id; });
        it = kept ? std::next(it) : m_thumbs.erase(it);
    }
    refreshTray();
    refresh();
}

void MacComposer::setError(const std::optional<QString> &error)
{
    if (error == m_error)
        return;
    m_error = error;
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value() && !error->isEmpty());
    relayout();
    updateGeometry();
}

void MacComposer::setPlusMenu(QMenu *menu)
{
    m_plusMenu = menu;
    m_plus->setVisible(menu != nullptr);
    if (menu)
        m_plus->setToolTip(menu->title());
    relayout();
}

void MacComposer::setFocusRequest(const std::optional<QString> &request)
{
    if (request == m_focusRequest)
        return;
    m_focusRequest = request;
    m_field->setFocus(Qt::OtherFocusReason);
}

bool MacComposer::canSend() const
{
    // An image alone is a message; nothing goes while an image is still on its way.
    return (!draft().trimmed().isEmpty() || !m_files.isEmpty()) && m_pending.isEmpty();
}

// ---- Images ---------------------------------------------------------------------------------------

void MacComposer::setDropped(const QList<DroppedItem> &items)
{
    m_dropped = items;
    takeDropped();
}

void MacComposer::addDropped(const QList<DroppedItem> &items)
{
    m_dropped.append(items);
    takeDropped();
}

void MacComposer::takeDropped()
{
    if (m_dropped.isEmpty())
        return;
    const QList<DroppedItem> items = std::exchange(m_dropped, {});
    bool refused = false;
    for (const DroppedItem &item : items) {
        if (m_files.size() + m_pending.size() >= maxImages) {
            refused = true;
            continue;
        }
        const quint64 id = ++m_nextUpload;
        m_pending.append({id, {}, 0});
        intake(item, id);
    }
    refreshTray();
    refresh();
    if (refused)
        report(tooManyText());
}

void MacComposer::removePending(quint64 id)
{
    const auto before = m_pending.size();
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [id](const MacComposerTray::Pending &p) { return p.id == id; }),
                    m_pending.end());
    if (m_pending.size() == before)
        return;
    refreshTray();
    refresh();
}

void MacComposer::removeFile(const Attachment &file)
{
    const auto before = m_files.size();
    m_files.removeAll(file);
    if (m_files.size() == before)
        return;
    if (file.id && !m_files.contains(file))
        m_thumbs.remove(*file.id);
    refreshTray();
    refresh();
    emit filesEdited(m_files);
}

void MacComposer::setProgress(quint64 id, double progress)
{
    for (MacComposerTray::Pending &p : m_pending)
        if (p.id == id)
            p.progress = progress;
    m_tray->setProgress(id, progress);
}

void MacComposer::report(const QString &text)
{
    if (onError) {
        const auto callback = onError;
        callback(text);
    }
}

QCoro::Task<> MacComposer::intake(DroppedItem item, quint64 id)
{
    QPointer<MacComposer> self(this);
    const auto pending = [&]() -> MacComposerTray::Pending * {
        if (!self)
            return nullptr;
        for (MacComposerTray::Pending &p : self->m_pending)
            if (p.id == id)
                return &p;
        return nullptr;
    };

    // Reading and decoding stay off the GUI thread; the work finishes even when nobody waits.
    auto promise = std::make_shared<QPromise<Intake>>();
    QFuture<Intake> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, item] {
        promise->addResult(takeIn(item));
        promise->finish();
    });
    const Intake in = co_await future;
    // Removed from the tray meanwhile: the image is dropped.
    if (!pending())
        co_return;
    if (!in.preparation.ok() || !m_uploader) {
        removePending(id);
        report(in.preparation.ok() ? QStringLiteral("Images can't be uploaded here")
                                   : in.preparation.failure.description());
        co_return;
    }
    pending()->thumb = in.thumb;
    refreshTray();

    const PreparedImage &prepared = *in.preparation.image;
    const Uploader upload = m_uploader;
    // Named before the wait: GCC 12 destroys closures made inside a co_await expression twice.
    std::function<void(double)> progress = [self, id](double fraction) {
        if (self)
            self->setProgress(id, fraction);
    };
    auto result = co_await upload(prepared.data, prepared.filename, prepared.mime, std::move(progress));
    if (!pending())
        co_return;
    removePending(id);
    if (!result) {
        if (!result.error().isCancelled())
            report(result.error().description());
        co_return;
    }
    m_files.append(*result);
    if (result->id && !in.thumb.isNull())
        m_thumbs.insert(*result->id, in.thumb);
    refreshTray();
    refresh();
    emit filesEdited(m_files);
}

void MacComposer::refreshTray()
{
    m_tray->set(m_files, m_thumbs, m_pending);
    m_tray->setVisible(!m_tray->isEmpty());
    relayout();
    updateGeometry();
}

void MacComposer::returnPressed()
{
    if (interceptReturn && interceptReturn())
        return;
    sendPressed();
}

void MacComposer::sendPressed()
{
    if (!canSend() || !onSend)
        return;
    const auto send = onSend;
    send();
}

QAbstractButton *MacComposer::sendButton() const
{
    return m_send;
}

QAbstractButton *MacComposer::plusButton() const
{
    return m_plus;
}

void MacComposer::refresh()
{
    m_send->setEnabled(canSend());
    m_send->setGlyphColor(canSend() ? Theme::accent() : Theme::muted());
}

int MacComposer::trayHeight() const
{
    return m_files.isEmpty() && m_pending.isEmpty() ? 0 : MacTrayTile::side + trayTop;
}

QRect MacComposer::panelRect() const
{
    const int top = m_errorLabel->isVisible() ? m_errorLabel->heightForWidth(width() - 24) + 6 : 0;
    return QRect(0, top, width(), height() - top);
}

int MacComposer::heightForWidth(int width) const
{
    const int error = m_errorLabel->isVisibleTo(this) || (m_error && !m_error->isEmpty())
                          ? m_errorLabel->heightForWidth(std::max(1, width - 24)) + 6
                          : 0;
    return error + trayHeight() + std::max(buttonSide, m_field->idealHeight()) + 20;
}

QSize MacComposer::sizeHint() const
{
    return {480, heightForWidth(480)};
}

void MacComposer::relayout()
{
    const QRect panel = panelRect();
    if (m_errorLabel->isVisible())
        m_errorLabel->setGeometry(12, 0, width() - 24, m_errorLabel->heightForWidth(width() - 24));
    const int tray = trayHeight();
    if (tray > 0)
        m_tray->setGeometry(panel.left() + 14, panel.top() + trayTop, std::max(0, panel.width() - 28),
                            MacTrayTile::side);
    const QRect input = panel.adjusted(0, tray, 0, 0);
    int left = panel.left() + 10;
    const int cy = input.center().y();
    if (m_plus->isVisible()) {
        m_plus->setGeometry(left, panel.bottom() - 10 - buttonSide + 1, buttonSide, buttonSide);
        left += buttonSide + 4;
    }
    const int right = panel.right() - 10 - buttonSide;
    m_send->setGeometry(right + 1, panel.bottom() - 10 - buttonSide + 1, buttonSide, buttonSide);
    const int fh = std::max(buttonSide, m_field->idealHeight());
    m_field->setGeometry(left + 4, std::max(input.top() + 10, cy - fh / 2), std::max(40, right - left - 8), fh);
}

void MacComposer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void MacComposer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QPainterPath shape;
    const QRectF r = QRectF(panelRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(r, panelRadius, panelRadius);
    chatui::paintGlass(p, shape, m_field->hasFocus());
}
