#include "chat/maccomposer.h"

#include "chat/chatui.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

#include <cmath>

namespace {

constexpr int maxLines = 8;
constexpr int panelRadius = 20;
constexpr int buttonSide = 28;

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
      m_plus(new chatui::GlyphButton(chatui::Glyph::plus, QStringLiteral("Add"), this)), m_errorLabel(new QLabel(this))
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
    m_files = files;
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
    return !draft().trimmed().isEmpty() || !m_files.isEmpty();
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
    return error + std::max(buttonSide, m_field->idealHeight()) + 20;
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
    int left = panel.left() + 10;
    const int cy = panel.center().y();
    if (m_plus->isVisible()) {
        m_plus->setGeometry(left, panel.bottom() - 10 - buttonSide + 1, buttonSide, buttonSide);
        left += buttonSide + 4;
    }
    const int right = panel.right() - 10 - buttonSide;
    m_send->setGeometry(right + 1, panel.bottom() - 10 - buttonSide + 1, buttonSide, buttonSide);
    const int fh = std::max(buttonSide, m_field->idealHeight());
    m_field->setGeometry(left + 4, std::max(panel.top() + 10, cy - fh / 2), std::max(40, right - left - 8), fh);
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
