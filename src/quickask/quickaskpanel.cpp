#include "quickask/quickaskpanel.h"

#include "markdown/inlinemarkdown.h"
#include "mascot/botcharacter.h"
#include "quickask/quickaskmodel.h"
#include "session/session.h"
#include "ui/focusring.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/plaintext.h"
#include "ui/scrollbar.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

// ---- TypingDots ---------------------------------------------------------------------------------

TypingDots::TypingDots(QWidget *parent) : AnimatedWidget(30, parent)
{
    setAccessibleName(QStringLiteral("Typing"));
    setFixedSize(sizeHint());
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, [this] {
        reconsiderAnimation();
        update();
    });
}

double TypingDots::dotOpacity(int i, double seconds, bool reduceMotion)
{
    if (reduceMotion)
        return 0.7;
    return std::max(0.0, std::sin(5 * seconds - 0.9 * i)) * 0.65 + 0.35;
}

bool TypingDots::wantsAnimation() const
{
    return !Motion::instance()->reduceMotion();
}

void TypingDots::animationFrame(double now)
{
    m_now = now;
    update();
}

void TypingDots::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const bool still = Motion::instance()->reduceMotion();
    for (int i = 0; i < 3; ++i) {
        QColor c = Theme::muted();
        c.setAlphaF(float(dotOpacity(i, m_now, still)));
        p.setBrush(c);
        p.drawEllipse(QRectF(i * 10.0, 4, 6, 6));
    }
}

// ---- GlassButton ----------------------------------------------------------------------------------

GlassButton::GlassButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this);
    setFont(ui::font(ui::TextStyle::callout));
}

QSize GlassButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 24 + 2 * ui::ringOutset, fm.height() + 12 + 2 * ui::ringOutset};
}

void GlassButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring lies around the capsule, in the room the button keeps for it.
    const QRectF fill = ui::fillRect(this);
    const QRectF r = fill.adjusted(0.5, 0.5, -0.5, -0.5);
    ui::paintGlass(p, r, r.height() / 2, ui::GlassLook::bar(underMouse() || isDown()));
    p.setPen(isEnabled() ? Theme::ink() : Theme::muted());
    p.setFont(font());
    p.drawText(fill, Qt::AlignCenter, text());
    ui::paintFocusRingAround(p, this, fill, fill.height() / 2);
}

void GlassButton::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void GlassButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- The bot chips --------------------------------------------------------------------------------

namespace {

class BotChip : public QAbstractButton {
public:
    BotChip(const Bot &bot, QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(44, 44);
        ui::setPlainToolTip(this, bot.name);
        setAccessibleName(bot.name);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        m_mascot = new BotCharacter(bot.shape, bot.color, 34, 30, false, false, false, this);
        m_mascot->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_mascot->setGeometry(5, 5, 34, 34);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath circle;
        circle.addEllipse(r);
        QColor tint;
        if (isChecked())
            tint = Theme::withAlpha(Theme::accent(), 0.35);
        ui::paintGlass(p, circle, ui::GlassLook::bar(underMouse(), tint));
    }
    void enterEvent(QEnterEvent *event) override
    {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    BotCharacter *m_mascot = nullptr;
};

// The question field: a capsule of glass around a plain line edit.
class QuestionField : public QLineEdit {
public:
    explicit QuestionField(QWidget *parent) : QLineEdit(parent)
    {
        setFrame(false);
        setTextMargins(14, 10, 14, 10);
        setAttribute(Qt::WA_MacShowFocusRect, false);
        setFont(ui::font(ui::TextStyle::body));
        QPalette pal = palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            ui::paintGlass(p, r, r.height() / 2, ui::GlassLook::bar(underMouse()));
        }
        QLineEdit::paintEvent(event);
    }
};

QLabel *plainLabel(ui::TextStyle style, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ui::font(style, weight));
    return label;
}

void setColor(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    w->setPalette(pal);
}

} // namespace

// ---- QuickAskPanel --------------------------------------------------------------------------------

QuickAskPanel::QuickAskPanel(Session *session, const QString &appName, Preferences *prefs, QWidget *parent)
    : QWidget(parent), m_session(session), m_appName(appName)
{
    setFixedSize(panelSize);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Quick Ask"));
    m_model = new QuickAskModel(session, prefs, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto *pages = new QWidget(this);
    outer->addWidget(pages);
    m_pages = new QStackedLayout(pages);
    m_pages->setContentsMargins(0, 0, 0, 0);

    // The sign-in prompt.
    m_signIn = new QWidget(pages);
    auto *signIn = new QVBoxLayout(m_signIn);
    signIn->setContentsMargins(0, 0, 0, 0);
    signIn->setSpacing(14);
    signIn->addStretch(1);
    auto *logo = new BotCharacter(QStringLiteral("idle"), QStringLiteral("bleu"), 64, 30, true, false, false, m_signIn);
    logo->setAccessibleName(QString());
    logo->setFocusPolicy(Qt::NoFocus);
    signIn->addWidget(logo, 0, Qt::AlignHCenter);
    auto *prompt = plainLabel(ui::TextStyle::callout, QFont::Normal, m_signIn);
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setText(QStringLiteral("Sign in to ") + appName + QStringLiteral(" to ask bots from here"));
    prompt->setAccessibleName(prompt->text());
    setColor(prompt, Theme::muted());
    signIn->addWidget(prompt);
    auto *openApp = new GlassButton(QStringLiteral("Open ") + appName, m_signIn);
    openApp->setFont(ui::font(ui::TextStyle::body));
    openApp->setMinimumHeight(34);
    signIn->addWidget(openApp, 0, Qt::AlignHCenter);
    signIn->addStretch(1);
    connect(openApp, &QAbstractButton::clicked, m_model, &QuickAskModel::openMainWindow);
    m_pages->addWidget(m_signIn);

    // The ready layout.
    m_ready = new QWidget(pages);
    auto *ready = new QVBoxLayout(m_ready);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(14);

    auto *chipScroll = new QScrollArea(m_ready);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setWidgetResizable(true);
    chipScroll->setFixedHeight(48);
    chipScroll->viewport()->setAutoFillBackground(false);
    auto *chipRow = new QWidget;
    chipRow->setAutoFillBackground(false);
    m_chips = new QHBoxLayout(chipRow);
    m_chips->setContentsMargins(2, 2, 2, 2);
    m_chips->setSpacing(8);
    m_chips->addStretch(1);
    chipScroll->setWidget(chipRow);
    chipRow->setAutoFillBackground(false);
    ready->addWidget(chipScroll);

    m_field = new QuestionField(m_ready);
    m_field->setAccessibleName(QStringLiteral("Question"));
    ready->addWidget(m_field);
    connect(m_field, &QLineEdit::textEdited, m_model, &QuickAskModel::setDraft);
    connect(m_field, &QLineEdit::returnPressed, m_model, &QuickAskModel::submit);

    m_role = plainLabel(ui::TextStyle::caption, QFont::Normal, m_ready);
    m_role->setMaximumHeight(QFontMetrics(m_role->font()).lineSpacing() * 2 + 2);
    setColor(m_role, Theme::muted());
    ready->addWidget(m_role);

    m_answerArea = new QScrollArea(m_ready);
    m_answerArea->setFrameShape(QFrame::NoFrame);
    m_answerArea->setWidgetResizable(true);
    m_answerArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_answerArea->setVerticalScrollBar(new ScrollBar); // the chat's slim bar
    m_answerArea->viewport()->setAutoFillBackground(false);
    auto *answer = new QWidget;
    answer->setAutoFillBackground(false);
    auto *answerStack = new QVBoxLayout(answer);
    answerStack->setContentsMargins(14, 14, 14, 14);
    answerStack->setSpacing(10);
    m_question = plainLabel(ui::TextStyle::callout, QFont::Medium, answer);
    answerStack->addWidget(m_question);
    m_answer = new QLabel(answer);
    m_answer->setTextFormat(Qt::RichText);
    m_answer->setWordWrap(true);
    m_answer->setFont(ui::font(ui::TextStyle::callout));
    m_answer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    m_answer->setOpenExternalLinks(true);
    answerStack->addWidget(m_answer);
    m_failure = plainLabel(ui::TextStyle::callout, QFont::Normal, answer);
    setColor(m_failure, Theme::danger());
    answerStack->addWidget(m_failure);
    m_dots = new TypingDots(answer);
    answerStack->addWidget(m_dots);
    answerStack->addStretch(1);
    m_answerArea->setWidget(answer);
    answer->setAutoFillBackground(false);
    ready->addWidget(m_answerArea, 1);
    ready->addStretch(0);

    auto *footer = new QHBoxLayout;
    // The buttons keep room around them for their rings: they stand 8 apart.
    footer->setSpacing(8 - 2 * ui::ringOutset);
    m_error = plainLabel(ui::TextStyle::caption, QFont::Normal, m_ready);
    m_error->setMaximumHeight(QFontMetrics(m_error->font()).lineSpacing() * 2 + 2);
    setColor(m_error, Theme::danger());
    footer->addWidget(m_error, 1);
    footer->addStretch(0);
    m_newQuestion = new GlassButton(QStringLiteral("New question"), m_ready);
    m_newQuestion->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    footer->addWidget(m_newQuestion);
    auto *openInApp = new GlassButton(QStringLiteral("Open in app"), m_ready);
    openInApp->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    footer->addWidget(openInApp);
    ready->addLayout(footer);
    connect(m_newQuestion, &QAbstractButton::clicked, m_model, &QuickAskModel::newQuestion);
    connect(openInApp, &QAbstractButton::clicked, m_model, &QuickAskModel::openInApp);
    m_pages->addWidget(m_ready);

    connect(m_model, &QuickAskModel::changed, this, &QuickAskPanel::refresh);
    connect(m_model, &QuickAskModel::focusRequested, this, &QuickAskPanel::focusField);
    connect(m_model, &QuickAskModel::openRequested, this, &QuickAskPanel::openRequested);
    if (m_session)
        connect(m_session, &Session::phaseChanged, this, &QuickAskPanel::refresh);
    connect(Theme::instance(), &Theme::sideChanged, this, [this] {
        setColor(m_role, Theme::muted());
        refresh();
        update();
    });
    m_model->start();
    refresh();
}

bool QuickAskPanel::showsSignIn() const
{
    return m_pages->currentWidget() == m_signIn;
}

QString QuickAskPanel::answerHtml() const
{
    return m_answer->isVisibleTo(m_ready) ? m_answer->text() : QString();
}

QString QuickAskPanel::statusText() const
{
    if (m_failure->isVisibleTo(m_ready))
        return m_failure->text();
    if (m_dots->isVisibleTo(m_ready))
        return m_dots->accessibleName();
    return {};
}

QString QuickAskPanel::footerError() const
{
    return m_error->isVisibleTo(m_ready) ? m_error->text() : QString();
}

void QuickAskPanel::rebuildChips()
{
    QList<QString> ids;
    for (const Bot &b : m_model->bots())
        ids << b.id;
    if (ids != m_chipIds) {
        m_chipIds = ids;
        while (m_chips->count() > 1) {
            QLayoutItem *item = m_chips->takeAt(0);
            delete item->widget();
            delete item;
        }
        int at = 0;
        for (const Bot &b : m_model->bots()) {
            auto *chip = new BotChip(b, m_chips->parentWidget());
            connect(chip, &QAbstractButton::clicked, m_model, [m = m_model, id = b.id] { m->choose(id); });
            m_chips->insertWidget(at++, chip);
        }
    }
    const std::optional<Bot> chosen = m_model->selectedBot();
    for (int i = 0; i < m_chips->count(); ++i)
        if (auto *chip = qobject_cast<QAbstractButton *>(m_chips->itemAt(i)->widget()))
            chip->setChecked(chosen && i < m_chipIds.size() && m_chipIds.at(i) == chosen->id);
}

void QuickAskPanel::refresh()
{
    const bool signedIn = m_session && m_session->phase() == Session::Phase::ready;
    m_pages->setCurrentWidget(signedIn ? m_ready : m_signIn);
    rebuildChips();

    const std::optional<Bot> chosen = m_model->selectedBot();
    m_field->setPlaceholderText(QStringLiteral("Ask ") + (chosen ? chosen->name : m_appName) + QChar(0x2026));
    if (m_field->text() != m_model->draft())
        m_field->setText(m_model->draft());

    const std::optional<QString> &question = m_model->question();
    m_role->setVisible(!question);
    m_answerArea->setVisible(bool(question));
    m_newQuestion->setVisible(bool(question));
    m_role->setText(chosen ? chosen->role : QString());
    if (question) {
        m_question->setText(*question);
        const QList<Message> &rows = m_model->rows();
        const QString content = rows.isEmpty() ? QString() : rows.first().content;
        m_answer->setVisible(!content.isEmpty());
        if (!content.isEmpty()) {
            InlineHtmlStyle style;
            style.codeFamily = Theme::mono(12).family();
            style.codeBackground = Theme::withAlpha(Theme::ink(), 0.08).name(QColor::HexArgb);
            m_answer->setText(InlineMarkdown::render(content).toHtml(style));
        }
        const QString status = rows.isEmpty() ? QString() : rows.first().status;
        const bool failed = status == u"failed";
        m_failure->setVisible(failed);
        if (failed)
            m_failure->setText(rows.first().error.value_or(QStringLiteral("Failed")));
        m_dots->setVisible(!failed && status != u"completed" && !m_model->error());
    }
    m_error->setVisible(bool(m_model->error()));
    m_error->setText(m_model->error().value_or(QString()));
    update();
}

void QuickAskPanel::focusField()
{
    if (showsSignIn())
        return;
    m_field->setFocus(Qt::OtherFocusReason);
}

void QuickAskPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::withAlpha(Theme::background(), 0.55));
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    if (m_answerArea->isVisible()) {
        const QRect area(m_answerArea->mapTo(this, QPoint(0, 0)), m_answerArea->size());
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(Theme::card(), 0.7));
        p.drawRoundedRect(QRectF(area), 16, 16);
    }
}

void QuickAskPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        emit dismissRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool QuickAskPanel::event(QEvent *event)
{
    // The window holding the panel became the active one: the question field takes the keys.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show)
        focusField();
    return QWidget::event(event);
}
