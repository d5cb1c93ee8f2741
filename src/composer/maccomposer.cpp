#include "composer/maccomposer.h"

#include "composer/actionswap.h"
#include "composer/dictation.h"
#include "composer/drafting.h"
#include "platform/pocketsphinxspeech.h"
#include "composer/languagemodel.h"
#include "ui/motion.h"

#include "images/imageprep.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/tween.h"
#include "ui/spring.h"
#include "ui/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFuture>
#include <QTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPromise>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextLayout>
#include <QThreadPool>
#include <QVariantAnimation>

#include <QCoroFuture>

#include <cmath>
#include <memory>

namespace {

constexpr int maxLines = 8;
constexpr int panelRadius = 22;
// The field row: its controls' frames, the space between them and its padding.
constexpr int buttonSide = 32;
constexpr int sendSide = 24;
constexpr int rowSpacing = 8;
constexpr int padLeading = 6;
constexpr int padTrailing = 10;
constexpr int padVertical = 6;
constexpr int trayTop = 8;

// Send: an arrow up on a disc of glass in the accent colour, the row's one prominent control.
class SendButton : public ui::GlyphButton {
public:
    explicit SendButton(QWidget *parent) : ui::GlyphButton(ui::Glyph::send, QStringLiteral("Send"), parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath disc;
        disc.addEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const QColor accent = isEnabled() ? Theme::accent() : Theme::withAlpha(Theme::accent(), 0.45);
        ui::paintGlass(p, disc, ui::GlassLook::bar(underMouse() && isEnabled(), accent));
        // The arrow at the weight of 13-point semibold text.
        const qreal s = std::min(width(), height());
        const QPointF c = QRectF(rect()).center();
        p.setPen(QPen(QColor(255, 255, 255), s * 0.085, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF tip = c + QPointF(0, -s * 0.24);
        p.drawLine(c + QPointF(0, s * 0.24), tip);
        p.drawLine(tip + QPointF(-s * 0.19, s * 0.19), tip);
        p.drawLine(tip + QPointF(s * 0.19, s * 0.19), tip);
    }
};

// An image read and prepared, with the thumbnail its tile shows, or the reason it was not.
struct Intake {
    ImagePreparation preparation;
    QImage thumb;
};

// Runs on a pool thread: nothing here touches a widget.
Intake takeIn(const ImageSource &source)
{
    const std::optional<LoadedImage> loaded = source ? source() : std::nullopt;
    if (!loaded)
        return {{std::nullopt, UploadFailure{MacComposer::unreadableText()}}, {}};
    if (loaded->tooLarge)
        return {{std::nullopt, UploadFailure{imageprep::tooLargeToReadText()}}, {}};
    Intake out;
    out.preparation = imageprep::prepare(loaded->bytes, loaded->name);
    if (out.preparation.ok())
        out.thumb = ImageLoader::downsample(out.preparation.image->data, imageprep::thumbPixels);
    return out;
}

QCoro::Task<Intake> awaitIntake(QFuture<Intake> future)
{
    co_return co_await future;
}

} // namespace

// ---- Field ----------------------------------------------------------------------------------------

ComposerField::ComposerField(MacComposer *owner) : QPlainTextEdit(owner), m_owner(owner)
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
void ComposerField::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    m_owner->update();
}

void ComposerField::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    m_owner->update();
}

int ComposerField::idealHeight() const
{
    // Lines are as tall as the layout makes them, which can be more than the font's line spacing,
    // and the field scrolls unless the margin above and below and one more pixel fit too.
    qreal lineHeight = std::ceil(QFontMetricsF(font()).height());
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid() && lines < maxLines; b = b.next()) {
        const QTextLayout *layout = b.layout();
        const int count = layout ? layout->lineCount() : 0;
        if (count > 0)
            lineHeight = std::max(lineHeight, layout->lineAt(0).height());
        lines += std::max(1, count);
    }
    lines = std::clamp(lines, 1, maxLines);
    return int(std::ceil(lines * lineHeight + 2 * document()->documentMargin())) + 1;
}

void ComposerField::keyPressEvent(QKeyEvent *event)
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
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        // Shift or Alt, whatever comes with them, break the line; anything else sends.
        if (mods & (Qt::ShiftModifier | Qt::AltModifier))
            insertPlainText(QStringLiteral("\n"));
        else
            m_owner->returnPressed();
        return;
    }
    // Ctrl+V alone with an image on the clipboard attaches it; text pastes as always.
    if (key == Qt::Key_V && mods == Qt::ControlModifier && m_owner->pasteImages()) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// ---- Composer -------------------------------------------------------------------------------------

MacComposer::MacComposer(ImageService *images, QWidget *parent)
    : QWidget(parent), m_field(new ComposerField(this)), m_send(new SendButton(this)),
      m_mic(new ui::GlyphButton(ui::Glyph::mic, QStringLiteral("Dictate message"), this)),
      m_plus(new ui::GlyphButton(ui::Glyph::plus, QStringLiteral("Add images"), this)), m_errorLabel(new QLabel(this)),
      m_tray(new MacComposerTray(images, this)), m_swap(new ActionSwap(this)),
      m_draftButton(new ui::GlyphButton(ui::Glyph::sparkle, QStringLiteral("Draft a reply"), this)),
      m_draftPulse(new QTimer(this)), m_micPulse(new QTimer(this))
{
    m_micPulse->setInterval(33);
    connect(m_micPulse, &QTimer::timeout, this, &MacComposer::refresh);
    m_draftButton->setObjectName(QStringLiteral("draftReply"));
    m_draftButton->setToolTip(QStringLiteral("Draft a reply"));
    m_draftButton->setCellSize({buttonSide, buttonSide});
    m_draftButton->hide();
    connect(m_draftButton, &QAbstractButton::clicked, this, [this] { startDraft(m_aiRows); });
    // The symbol pulses while a draft is written (30 frames a second, only then).
    m_draftPulse->setInterval(33);
    connect(m_draftPulse, &QTimer::timeout, this, &MacComposer::refreshDraftButton);
    setObjectName(QStringLiteral("composer"));
    setAccessibleName(QStringLiteral("Composer"));
    m_send->setObjectName(QStringLiteral("send"));
    m_send->setCellSize({sendSide, sendSide});
    m_mic->setObjectName(QStringLiteral("dictate"));
    m_mic->setCellSize({buttonSide, buttonSide});
    m_plus->setObjectName(QStringLiteral("add"));
    m_plus->setCellSize({buttonSide, buttonSide});
    m_errorLabel->setObjectName(QStringLiteral("composerError"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(ui::font(ui::TextStyle::callout));
    m_errorLabel->hide();
    m_tray->hide();
    m_send->hide(); // the swap shows one of the two
    m_mic->hide();
    m_tray->onRemoveFile = [this](const Attachment &file) { removeFile(file); };
    m_tray->onRemovePending = [this](const QUuid &id) { removeUpload(id); };
    m_tray->onRetry = [this](const QUuid &id) { startUpload(id); };
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        refresh();
        relayout();
        updateGeometry();
        if (!m_settingDraft) {
            dismissDictationError();
            emit draftEdited(draft());
        }
    });
    // Text set in one go (a draft, a restored one) is laid out only when first painted, so its
    // lines are known after textChanged.
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        relayout();
        updateGeometry();
    });
    connect(m_send, &QAbstractButton::clicked, this, &MacComposer::sendPressed);
    connect(m_mic, &QAbstractButton::clicked, this, &MacComposer::toggleDictation);
    connect(m_plus, &QAbstractButton::clicked, this, [this] {
        if (!m_addMenu) {
            openPicker();
            return;
        }
        m_addMenu->popup(m_plus->mapToGlobal(QPoint(0, -m_addMenu->sizeHint().height() - 4)));
    });
    const auto colours = [this] {
        QPalette p = m_errorLabel->palette();
        p.setColor(QPalette::WindowText, Theme::danger());
        m_errorLabel->setPalette(p);
        m_plus->setGlyphColor(Theme::ink());
        m_mic->setGlyphColor(Theme::ink());
        if (QAction *addImages = m_addMenu ? m_addMenu->findChild<QAction *>(QStringLiteral("addImages")) : nullptr)
            addImages->setIcon(ui::glyphIcon(ui::Glyph::photo, Theme::ink(), 16));
        refreshDraftButton();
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
    m_name = name;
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

int MacComposer::caret() const
{
    return m_field->textCursor().position();
}

void MacComposer::setCaret(int position)
{
    const int end = int(m_field->toPlainText().size());
    QTextCursor cursor = m_field->textCursor();
    cursor.setPosition(position < 0 ? end : std::min(position, end));
    m_field->setTextCursor(cursor);
}

void MacComposer::setFiles(const QList<Attachment> &files)
{
    if (files == m_files)
        return;
    m_files = files;
    refreshTray();
    refresh();
}

void MacComposer::setError(const std::optional<QString> &error)
{
    if (error == m_error)
        return;
    m_error = error;
    showError();
}

void MacComposer::showError()
{
    const bool dismissed = m_dictationErrorDismissed && m_error == m_dictationError;
    const QString text = dismissed ? QString() : m_error.value_or(QString());
    m_errorLabel->setText(text);
    m_errorLabel->setVisible(!text.isEmpty());
    relayout();
    updateGeometry();
}

void MacComposer::dismissDictationError()
{
    if (!m_dictationError || m_dictationErrorDismissed)
        return;
    m_dictationErrorDismissed = true;
    if (m_error == m_dictationError)
        showError();
}

void MacComposer::setPlusMenu(QMenu *menu)
{
    m_plusMenu = menu;
    delete m_addMenu;
    if (menu) {
        m_addMenu = new QMenu(this);
        m_addMenu->setObjectName(QStringLiteral("addMenu"));
        QAction *images = m_addMenu->addAction(QStringLiteral("Add images…"));
        images->setObjectName(QStringLiteral("addImages"));
        images->setIcon(ui::glyphIcon(ui::Glyph::photo, Theme::ink(), 16));
        connect(images, &QAction::triggered, this, &MacComposer::openPicker);
        m_addMenu->addActions(menu->actions());
    }
    m_plus->setAccessibleName(menu ? QStringLiteral("Add images or pick a model") : QStringLiteral("Add images"));
    m_plus->setToolTip(m_plus->accessibleName());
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
    // An image alone is a message; nothing goes while an image is still on its way (a failed
    // upload waits for a retry and holds nothing up).
    return (!draft().trimmed().isEmpty() || !m_files.isEmpty()) && !isUploading();
}

bool MacComposer::isUploading() const
{
    return std::any_of(m_pending.cbegin(), m_pending.cend(), [](const MacUpload &u) { return !u.error; });
}

QString MacComposer::tooManyText()
{
    return QStringLiteral("Up to %1 images per message").arg(maxImages);
}

QString MacComposer::unreadableText()
{
    return QStringLiteral("Couldn't read that image");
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
    for (const DroppedItem &item : items)
        addImage([item] { return imagesources::loadDropped(item); });
}

void MacComposer::addFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        addImage([path]() -> std::optional<LoadedImage> { return imagesources::readImageFile(path); });
}

void MacComposer::openPicker()
{
    if (m_picker)
        return;
    // Not modal to the application and never a nested loop: the choice arrives as a signal.
    auto *dialog = new QFileDialog(window(), QStringLiteral("Add images"));
    dialog->setObjectName(QStringLiteral("imagePicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Where pictures live, not wherever the app was started from.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    dialog->setDirectory(!pictures.isEmpty() && QDir(pictures).exists() ? pictures : QDir::homePath());
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.tif *.tiff *.bmp)"));
    connect(dialog, &QFileDialog::filesSelected, this, &MacComposer::addFiles);
    m_picker = dialog;
    dialog->open();
}

bool MacComposer::pasteImages()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    auto sources = imagesources::pasteboardImages(clipboard ? clipboard->mimeData() : nullptr);
    if (!sources)
        return false;
    for (ImageSource &source : *sources)
        addImage(std::move(source));
    return true;
}

void MacComposer::addImage(ImageSource source)
{
    if (m_files.size() + m_pending.size() >= maxImages) {
        report(tooManyText());
        return;
    }
    const MacUpload entry;
    m_pending.append(entry);
    refreshTray();
    refresh();
    prepareAndUpload(std::move(source), entry.id);
}

MacUpload *MacComposer::find(const QUuid &id)
{
    for (MacUpload &u : m_pending)
        if (u.id == id)
            return &u;
    return nullptr;
}

void MacComposer::removeUpload(const QUuid &id)
{
    const auto before = m_pending.size();
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [&id](const MacUpload &u) { return u.id == id; }),
                    m_pending.end());
    // Its upload stops; what it still reports finds no entry.
    if (QPointer<QObject> running = m_uploads.take(id))
        running->deleteLater();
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
    refreshTray();
    refresh();
    emit filesEdited(m_files);
}

void MacComposer::setProgress(double progress, const QUuid &id)
{
    MacUpload *entry = find(id);
    if (!entry)
        return;
    entry->progress = progress;
    m_tray->setProgress(id, progress);
}

void MacComposer::report(const QString &text)
{
    if (const auto callback = onError)
        callback(text);
}

BoundTask MacComposer::prepareAndUpload(ImageSource source, QUuid id)
{
    // Reading and decoding stay off the GUI thread; the work finishes even when nobody waits.
    auto promise = std::make_shared<QPromise<Intake>>();
    QFuture<Intake> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, source = std::move(source)] {
        promise->addResult(takeIn(source));
        promise->finish();
    });
    const Intake in = co_await awaitIntake(future);
    MacUpload *entry = find(id);
    // Removed from the tray meanwhile: the image is dropped.
    if (!entry)
        co_return;
    if (!in.preparation.ok()) {
        removeUpload(id);
        report(in.preparation.failure.description());
        co_return;
    }
    entry->name = in.preparation.image->filename;
    entry->thumb = in.thumb;
    entry->prepared = in.preparation.image;
    refreshTray();
    startUpload(id);
}

void MacComposer::startUpload(const QUuid &id)
{
    MacUpload *entry = find(id);
    if (!entry || !entry->prepared)
        return;
    entry->error.reset();
    entry->progress = 0;
    if (QPointer<QObject> earlier = m_uploads.take(id))
        earlier->deleteLater();
    refreshTray();
    refresh();
    upload(id);
}

BoundTask MacComposer::upload(QUuid id)
{
    MacUpload *entry = find(id);
    if (!entry || !entry->prepared)
        co_return;
    const PreparedImage prepared = *entry->prepared;
    if (!m_uploader) {
        entry->error = QStringLiteral("Images can't be uploaded here");
        refreshTray();
        refresh();
        co_return;
    }
    auto *running = new QObject(this);
    m_uploads.insert(id, running);
    QPointer<QObject> mine(running);
    const Uploader uploader = m_uploader;
    // Named before the wait: GCC 12 destroys closures made inside a co_await expression twice.
    std::function<void(double)> progress = [self = QPointer<MacComposer>(this), id](double fraction) {
        if (self)
            self->setProgress(fraction, id);
    };
    auto result = co_await uploader(prepared.data, prepared.filename, prepared.mime, std::move(progress), running);
    // Removed or restarted meanwhile: this result is not the entry's any more.
    if (!mine || m_uploads.value(id) != mine)
        co_return;
    m_uploads.remove(id);
    delete running;
    entry = find(id);
    if (!entry)
        co_return;
    if (!result) {
        entry->error = result.error().description();
        refreshTray();
        refresh();
        co_return;
    }
    const QImage thumb = entry->thumb;
    removeUpload(id);
    m_files.append(*result);
    if (result->id && !thumb.isNull())
        m_thumbs.insert(*result->id, thumb);
    refreshTray();
    refresh();
    emit filesEdited(m_files);
}

void MacComposer::refreshTray()
{
    const bool wanted = !m_files.isEmpty() || !m_pending.isEmpty();
    // The last tile leaves with the tray rather than before it; it takes no clicks meanwhile.
    const bool leaving = !wanted && m_trayWanted && isVisible();
    if (!leaving)
        m_tray->set(m_files, m_thumbs, m_pending);
    m_tray->setAttribute(Qt::WA_TransparentForMouseEvents, !wanted);
    if (wanted != m_trayWanted) {
        m_trayWanted = wanted;
        animateTray(wanted);
    }
    m_tray->setVisible(wanted || m_trayLeaving);
    relayout();
    updateGeometry();
}

void MacComposer::animateTray(bool in)
{
    if (m_trayAnimation)
        m_trayAnimation->stop();
    const double from = m_trayShown;
    const double to = in ? 1.0 : 0.0;
    m_trayLeaving = !in;
    const auto apply = [this, from, to](double p) {
        m_trayShown = from + (to - from) * p;
        ui::setFade(m_tray, std::clamp(m_trayShown, 0.0, 1.0));
        relayout();
    };
    // The tray keeps its room while it leaves; the field moves down once it has gone.
    const auto done = [this] {
        m_trayLeaving = false;
        if (!m_trayWanted)
            m_tray->set(m_files, m_thumbs, m_pending);
        m_tray->setVisible(m_trayWanted);
        relayout();
        updateGeometry();
    };
    if (!isVisible()) {
        apply(1);
        done();
        return;
    }
    apply(0);
    m_trayAnimation = tween::spring(this, Spring(trayResponse, trayDamping), apply, done);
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
    // Nothing of the run reaches the field the host is about to clear.
    stopDictation();
    dismissDictationError();
    // A draft still being written would write into the field the host is about to clear.
    cancelDraft();
    const auto send = onSend;
    send();
}

QAbstractButton *MacComposer::sendButton() const
{
    return m_send;
}

QAbstractButton *MacComposer::micButton() const
{
    return m_mic;
}

QAbstractButton *MacComposer::plusButton() const
{
    return m_plus;
}

void MacComposer::refresh()
{
    // While dictation is wanted its stop button stays, whatever the field holds.
    const bool wanted = m_dictation && m_dictation->wanted();
    const bool send = canSend() && !wanted;
    QWidget *const shown = m_swap->current();
    m_swap->show(send ? m_send : m_mic);
    if (m_swap->current() != shown)
        relayout(); // Send is narrower than the microphone: the field takes what it leaves
    m_send->setEnabled(send);
    m_send->setGlyphColor(Theme::accent());
    m_mic->setGlyph(wanted ? ui::Glyph::waveform : ui::Glyph::mic);
    m_mic->setAccessibleName(wanted ? QStringLiteral("Stop dictation") : QStringLiteral("Dictate message"));
    m_mic->setToolTip(m_mic->accessibleName());
    QColor mic = wanted ? Theme::danger() : Theme::ink();
    if (m_dictation && m_dictation->listening() && !Motion::instance()->reduceMotion()) {
        const double t = double(QDateTime::currentMSecsSinceEpoch() % 1200) / 1200.0;
        mic.setAlphaF(float(0.45 + 0.55 * (0.5 + 0.5 * std::cos(t * 2 * M_PI))));
    }
    m_mic->setGlyphColor(mic);
}

// ---- Dictation ------------------------------------------------------------------------------------

void MacComposer::setSpeechRecognition(std::shared_ptr<SpeechRecognition> recognition)
{
    m_recognition = std::move(recognition);
}

Dictation *MacComposer::dictation()
{
    if (!m_dictation) {
        if (!m_recognition)
            m_recognition = std::make_shared<PocketsphinxRecognition>();
        m_dictation = new Dictation(m_recognition, this);
        connect(m_dictation, &Dictation::wantedChanged, this, [this] { refresh(); });
        connect(m_dictation, &Dictation::listeningChanged, this, [this](bool on) {
            // The microphone breathes while it listens.
            if (on && !Motion::instance()->reduceMotion())
                m_micPulse->start();
            else
                m_micPulse->stop();
            refresh();
        });
        // Each failure goes to the host once; cleared, the same one is reported again next time.
        connect(m_dictation, &Dictation::problemChanged, this, [this](const std::optional<QString> &problem) {
            if (!problem)
                return;
            const QPointer<MacComposer> self(this);
            // A new failure shows even when it reads as the one the user moved on from.
            m_dictationError = *problem;
            m_dictationErrorDismissed = false;
            if (m_error == m_dictationError)
                showError();
            report(*problem);
            if (self && m_dictation)
                m_dictation->setProblem(std::nullopt);
        });
    }
    return m_dictation;
}

void MacComposer::toggleDictation()
{
    Dictation *d = dictation();
    if (d->wanted()) {
        d->stop(false);
        return;
    }
    const QString prefix = draft().trimmed();
    d->start([this, prefix](const QString &text) { writeDraft(mergedAfter(prefix, text)); });
}

void MacComposer::stopDictation()
{
    if (m_dictation)
        m_dictation->stop(true);
}

void MacComposer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming on screen: the user can type at once.
    m_focusOnShow = true;
    QTimer::singleShot(0, this, &MacComposer::focusWhenShown);
}

void MacComposer::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised (or otherwise unmapped) window keeps its composer, and what is dictated or
    // drafted goes on arriving: such a hide is spontaneous and leaves the widget visible. Only a
    // real hide, the composer or a parent taken off screen, stops it.
    if (isVisible())
        return;
    // Off screen: nothing may go on writing into the field.
    stopDictation();
    cancelDraft();
}

// ---- Reply drafts ---------------------------------------------------------------------------------

void MacComposer::setAiRows(const QList<Message> &rows)
{
    m_aiRows = rows;
    refreshDraftButton();
    relayout();
}

void MacComposer::setLanguageModel(LanguageModel *model)
{
    if (model == m_model)
        return;
    m_model = model;
    refreshDraftButton();
    relayout();
}

QAbstractButton *MacComposer::draftButton() const
{
    return m_draftButton;
}

void MacComposer::refreshDraftButton()
{
    m_draftButton->setVisible(!m_aiRows.isEmpty() && m_model && m_model->isAvailable());
    m_draftButton->setEnabled(!m_drafting);
    QColor ink = Theme::ink();
    if (m_drafting && !Motion::instance()->reduceMotion()) {
        // One slow breath a second and a half.
        const double t = double(QDateTime::currentMSecsSinceEpoch() % 1500) / 1500.0;
        ink.setAlphaF(float(0.35 + 0.65 * (0.5 + 0.5 * std::cos(t * 2 * M_PI))));
    }
    m_draftButton->setGlyphColor(ink);
}

void MacComposer::writeDraft(const QString &text)
{
    if (text == m_field->toPlainText())
        return;
    m_field->setPlainText(text);
    m_field->moveCursor(QTextCursor::End);
}

void MacComposer::startDraft(const QList<Message> &rows)
{
    if (m_drafting || !m_model || !m_model->isAvailable())
        return;
    const QString prefix = draft().trimmed();
    dismissDictationError();
    m_drafting = true;
    if (!Motion::instance()->reduceMotion())
        m_draftPulse->start();
    refreshDraftButton();
    // The reply is the composer's: when it goes, the request ends and nothing more arrives.
    ModelReply *reply = draftNextMessage(m_model, rows, m_name, this);
    m_draftReply = reply;
    connect(reply, &ModelReply::snapshot, this,
            [this, prefix](const QString &text) { writeDraft(mergedAfter(prefix, withoutMeLabel(text))); });
    connect(reply, &ModelReply::finished, this, [this] { cancelDraft(); });
    connect(reply, &ModelReply::failed, this, [this] {
        const QPointer<MacComposer> self(this);
        report(QStringLiteral("Couldn't generate"));
        if (self)
            cancelDraft();
    });
}

void MacComposer::abandonWork()
{
    cancelDraft();
    stopDictation();
    for (const MacUpload &upload : QList<MacUpload>(m_pending))
        removeUpload(upload.id);
}

void MacComposer::cancelDraft()
{
    if (ModelReply *reply = m_draftReply.data()) {
        m_draftReply = nullptr;
        reply->disconnect(this);
        reply->deleteLater();
    }
    if (!m_drafting)
        return;
    m_drafting = false;
    m_draftPulse->stop();
    refreshDraftButton();
}

void MacComposer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        focusWhenShown();
}

void MacComposer::focusWhenShown()
{
    // Only in the window in use: a focused field blinks its caret, which a window in the
    // background or minimised must not wake for. It happens once that window is activated.
    QWidget *top = window();
    if (!m_focusOnShow || !isVisible() || !top->isActiveWindow() || (top->windowState() & Qt::WindowMinimized))
        return;
    m_focusOnShow = false;
    m_field->setFocus(Qt::OtherFocusReason);
}

void MacComposer::mousePressEvent(QMouseEvent *event)
{
    if (panelRect().contains(event->position().toPoint()))
        m_field->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

int MacComposer::trayHeight() const
{
    return m_trayWanted || m_trayLeaving ? MacTrayTile::side + trayTop : 0;
}

QRect MacComposer::panelRect() const
{
    const int top = m_errorLabel->isVisible() ? m_errorLabel->heightForWidth(width() - 24) + 6 : 0;
    return QRect(0, top, width(), height() - top);
}

int MacComposer::heightForWidth(int width) const
{
    const int error = m_errorLabel->isVisibleTo(this) || !m_errorLabel->text().isEmpty()
                          ? m_errorLabel->heightForWidth(std::max(1, width - 24)) + 6
                          : 0;
    return error + trayHeight() + std::max(buttonSide, m_field->idealHeight()) + 2 * padVertical;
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
    if (tray > 0) {
        // It comes up from the field's edge and goes back down; under reduce motion it only fades.
        const double shown = tween::reduceMotion() ? 1.0 : m_trayShown;
        const int drop = int(std::lround((1 - shown) * MacTrayTile::side * 0.5));
        m_tray->setGeometry(panel.left() + 14, panel.top() + trayTop + drop, std::max(0, panel.width() - 28),
                            MacTrayTile::side);
    }
    const QRect input = panel.adjusted(0, tray, 0, 0);
    // One row aligned at its bottom: plus, field, draft button, then Send or the microphone.
    const int bottom = panel.bottom() + 1 - padVertical;
    const auto atBottom = [bottom](int x, int side) { return QRect(x, bottom - side, side, side); };
    int left = panel.left() + padLeading;
    m_plus->setGeometry(atBottom(left, buttonSide));
    left += buttonSide + rowSpacing;
    const int end = panel.right() + 1 - padTrailing;
    m_send->setGeometry(atBottom(end - sendSide, sendSide));
    m_mic->setGeometry(atBottom(end - buttonSide, buttonSide));
    m_swap->relayout();
    int right = end - (m_swap->current() == m_send ? sendSide : buttonSide) - rowSpacing;
    if (m_draftButton->isVisibleTo(this)) {
        m_draftButton->setGeometry(atBottom(right - buttonSide, buttonSide));
        right -= buttonSide + rowSpacing;
    }
    const int fh = std::max(buttonSide, m_field->idealHeight());
    m_field->setGeometry(left, std::max(input.top() + padVertical, bottom - fh), std::max(40, right - left), fh);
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
    ui::paintGlass(p, shape, ui::GlassLook::bar(m_field->hasFocus()));
    // The plus control sits on a disc of glass of its own.
    QPainterPath disc;
    disc.addEllipse(QRectF(m_plus->geometry()).adjusted(0.5, 0.5, -0.5, -0.5));
    ui::paintGlass(p, disc, ui::GlassLook::bar(m_plus->underMouse()));
}
