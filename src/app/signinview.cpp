#include "app/signinview.h"

#include "app/appname.h"
#include "ui/busyindicator.h"
#include "app/logoview.h"
#include "ui/appfont.h"
#include "ui/easing.h"
#include "ui/glass.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"

#include <QDateTime>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

MacCodeStep::Clock &clockOverride()
{
    static MacCodeStep::Clock clock;
    return clock;
}

QString colorName(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// Buttons and fields of the sign-in card, in the colours of the side in effect.
QString signInStyleSheet()
{
    const QColor accent = Theme::accent();
    const QColor ink = Theme::ink();
    const QColor muted = Theme::muted();
    const QColor fill = Theme::fill();
    const QColor hover = Theme::hover();
    const QColor line = Theme::line();
    const QColor base = Theme::background();
    const QColor onAccent = Theme::side() == Theme::Side::Dark ? QColor(19, 18, 17) : QColor(255, 255, 255);
    return QStringLiteral(
               "QLineEdit { border: 1px solid %5; border-radius: 6px; padding: 4px 8px; background: %6; color: %2;"
               " selection-background-color: %1; }"
               "QLineEdit:focus { border: 1px solid %1; }"
               "QLineEdit:disabled { color: %3; }"
               "QPushButton[look=\"prominent\"] { background: %1; color: %7; border: none; border-radius: 16px;"
               " padding: 0 16px; min-height: 32px; font-weight: 600; }"
               "QPushButton[look=\"prominent\"]:hover { background: %8; }"
               "QPushButton[look=\"prominent\"]:disabled { background: %4; color: %3; }"
               "QPushButton[look=\"glass\"] { background: %4; color: %2; border: 1px solid %5; border-radius: 14px;"
               " padding: 0 14px; min-height: 28px; }"
               "QPushButton[look=\"glass\"]:hover { background: %9; }"
               "QPushButton[look=\"glass\"]:disabled { color: %3; }"
               "QPushButton[look=\"link\"] { background: transparent; color: %1; border: none; padding: 2px 4px; }"
               "QPushButton[look=\"link\"]:hover { text-decoration: underline; }"
               "QPushButton[look=\"link\"]:disabled { color: %3; }")
        .arg(colorName(accent), colorName(ink), colorName(muted), colorName(fill), colorName(line), colorName(base),
             colorName(onAccent), colorName(accent.lighter(108)), colorName(hover));
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setLook(QPushButton *button, const char *look)
{
    button->setProperty("look", QString::fromLatin1(look));
    button->setCursor(Qt::PointingHandCursor);
}

// The pop of a newly filled box: up to 115 % in 0.07 s, then a bouncy spring back over 0.3 s.
constexpr double popUp = 0.07;
constexpr double popBack = 0.3;

qreal popScaleAt(double elapsed)
{
    if (elapsed <= 0)
        return 1.0;
    if (elapsed < popUp)
        return 1.0 + 0.15 * Easing::easeInOut(elapsed / popUp);
    if (elapsed < popUp + popBack) {
        static const Spring spring = Spring::withDuration(0.5, 0.3);
        return 1.15 - 0.15 * spring.value(elapsed - popUp);
    }
    return 1.0;
}

} // namespace

// ---- CodeBoxes ------------------------------------------------------------------------------------

CodeBoxes::CodeBoxes(QWidget *parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    setCursor(Qt::IBeamCursor);
    setAccessibleName(QStringLiteral("Code boxes"));

    // The field the user types into sits behind the boxes, all but invisible.
    m_field = new QLineEdit(this);
    m_field->setAccessibleName(QStringLiteral("6-digit code"));
    m_field->setAccessibleDescription(QStringLiteral("Type or paste the code from the e-mail"));
    m_field->setFrame(false);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    m_field->setContextMenuPolicy(Qt::NoContextMenu);
    auto *effect = new QGraphicsOpacityEffect(m_field);
    effect->setOpacity(0.01);
    m_field->setGraphicsEffect(effect);
    m_field->setGeometry(rect());
    m_field->lower();

    for (size_t i = 0; i < m_popAnimations.size(); ++i) {
        auto *a = new QVariantAnimation(this);
        a->setStartValue(0.0);
        a->setEndValue(popUp + popBack);
        a->setDuration(int((popUp + popBack) * 1000));
        connect(a, &QVariantAnimation::valueChanged, this, [this] { update(); });
        m_popAnimations[i] = a;
    }
    m_shake = new QVariantAnimation(this);
    m_shake->setDuration(300);
    m_shake->setStartValue(0.0);
    m_shake->setKeyValueAt(0.2, -10.0);
    m_shake->setKeyValueAt(0.4, 10.0);
    m_shake->setKeyValueAt(0.6, -6.0);
    m_shake->setKeyValueAt(0.8, 6.0);
    m_shake->setEndValue(0.0);
    connect(m_shake, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shakeOffset = v.toReal();
        update();
    });
}

QSize CodeBoxes::sizeHint() const
{
    return QSize(6 * boxWidth + 5 * spacing + 20, boxHeight + 8);
}

void CodeBoxes::setCode(const QString &code)
{
    m_code = code;
    if (m_field->text() != code)
        m_field->setText(code);
    update();
}

void CodeBoxes::setRingShown(bool shown)
{
    if (m_ring == shown)
        return;
    m_ring = shown;
    update();
}

std::optional<int> CodeBoxes::ringIndex() const
{
    if (!m_ring)
        return std::nullopt;
    return int(std::min<qsizetype>(m_code.size(), 5));
}

void CodeBoxes::pop(int index)
{
    if (index < 0 || index >= 6)
        return;
    ++m_pops[size_t(index)];
    QVariantAnimation *a = m_popAnimations[size_t(index)];
    a->stop();
    a->start();
}

qreal CodeBoxes::popScale(int index) const
{
    const QVariantAnimation *a = m_popAnimations[size_t(index)];
    if (a->state() != QAbstractAnimation::Running)
        return 1.0;
    return popScaleAt(a->currentValue().toDouble());
}

void CodeBoxes::shake()
{
    // The shake plays under reduce motion too: it is what says the code was wrong.
    m_shake->stop();
    m_shake->start();
}

void CodeBoxes::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_field->setGeometry(rect());
}

void CodeBoxes::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    emit clicked();
}

void CodeBoxes::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal rowWidth = 6 * boxWidth + 5 * spacing;
    const qreal x0 = (width() - rowWidth) / 2 + m_shakeOffset;
    const qreal y0 = (height() - boxHeight) / 2.0;
    QFont font = appfont::content(17, QFont::DemiBold);
    font.setStyleHint(QFont::Monospace);
    p.setFont(font);
    const std::optional<int> ring = ringIndex();
    for (int i = 0; i < 6; ++i) {
        const QRectF box(x0 + i * (boxWidth + spacing), y0, boxWidth, boxHeight);
        p.save();
        const qreal s = popScale(i);
        p.translate(box.center());
        p.scale(s, s);
        p.translate(-box.center());
        ui::paintGlass(p, box, 12, ui::GlassLook::panel());
        if (ring && *ring == i) {
            QPainterPath path;
            path.addRoundedRect(box.adjusted(1, 1, -1, -1), 11, 11);
            p.setPen(QPen(Theme::accent(), 2));
            p.drawPath(path);
        }
        if (i < m_code.size()) {
            p.setPen(isEnabled() ? Theme::ink() : Theme::muted());
            p.drawText(box, Qt::AlignCenter, m_code.mid(i, 1));
        }
        p.restore();
    }
}

// ---- MacCodeStep ----------------------------------------------------------------------------------

void MacCodeStep::setClock(Clock clock)
{
    clockOverride() = std::move(clock);
}

qint64 MacCodeStep::now()
{
    const Clock &clock = clockOverride();
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

QString MacCodeStep::filterCode(const QString &text)
{
    QString out;
    for (const char32_t c : text.toUcs4()) {
        // Decimal digits of any script count as the digit they stand for; other numerals
        // (fractions, Roman numerals, superscripts) and everything else are dropped.
        if (QChar::category(c) != QChar::Number_DecimalDigit)
            continue;
        const int value = QChar::digitValue(c);
        if (value < 0 || value > 9)
            continue;
        out += QChar(u'0' + value);
        if (out.size() == 6)
            break;
    }
    return out;
}

MacCodeStep::MacCodeStep(const QString &email, std::function<void()> resend, std::function<void()> back,
                         std::function<void()> submit, QWidget *parent)
    : QWidget(parent), m_email(email), m_resendAction(std::move(resend)), m_backAction(std::move(back)),
      m_submitAction(std::move(submit)), m_resendAt(now() + resendSeconds * 1000)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto *title = plainLabel(QStringLiteral("Enter the code"), this);
    title->setFont(appfont::content(17, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto *sent = plainLabel(QStringLiteral("We sent a 6-digit code to ") + email, this);
    sent->setFont(appfont::content(12));
    sent->setAlignment(Qt::AlignCenter);
    sent->setWordWrap(true);
    sent->setObjectName(QStringLiteral("muted"));
    layout->addWidget(sent);

    m_boxes = new CodeBoxes(this);
    layout->addWidget(m_boxes, 0, Qt::AlignHCenter);
    connect(m_boxes->field(), &QLineEdit::textEdited, this, &MacCodeStep::setCode);
    connect(m_boxes, &CodeBoxes::clicked, this, [this] { setFocused(true); });
    m_boxes->field()->installEventFilter(this);

    m_busy = new BusyIndicator(BusyIndicator::Size::small, this);
    m_busy->hide();
    layout->addWidget(m_busy, 0, Qt::AlignHCenter);

    m_errorLabel = plainLabel(QString(), this);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    m_errorLabel->setFont(appfont::content(12));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    m_resend = new QPushButton(this);
    setLook(m_resend, "link");
    layout->addWidget(m_resend, 0, Qt::AlignHCenter);
    connect(m_resend, &QPushButton::clicked, this, [this] {
        m_resendAt = now() + resendSeconds * 1000;
        tick();
        if (m_resendAction)
            m_resendAction();
    });

    m_back = new QPushButton(QStringLiteral("Use password instead"), this);
    m_back->setAccessibleName(QStringLiteral("Use password instead"));
    setLook(m_back, "link");
    layout->addWidget(m_back, 0, Qt::AlignHCenter);
    connect(m_back, &QPushButton::clicked, this, [this] {
        if (m_backAction)
            m_backAction();
    });

    m_timeline.setInterval(1000);
    connect(&m_timeline, &QTimer::timeout, this, &MacCodeStep::tick);
    tick();
}

QLineEdit *MacCodeStep::field() const
{
    return m_boxes->field();
}

int MacCodeStep::pops(int index) const
{
    return m_boxes->pops(index);
}

qint64 MacCodeStep::remainingSeconds() const
{
    const qint64 ms = m_resendAt - now();
    // Rounded up: 29.2 s left still reads 30.
    return ms <= 0 ? ms / 1000 : (ms + 999) / 1000;
}

void MacCodeStep::tick()
{
    const qint64 remaining = remainingSeconds();
    const QString text = remaining < 1 ? QStringLiteral("Resend code")
                                       : QStringLiteral("Resend code in ") + QString::number(remaining) + u's';
    m_resend->setText(text);
    m_resend->setAccessibleName(text);
    m_resend->setEnabled(remaining <= 0 && !m_isBusy);
}

void MacCodeStep::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    tick();
    m_timeline.start();
    setFocused(true);
}

void MacCodeStep::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timeline.stop();
}

void MacCodeStep::setCode(const QString &code)
{
    if (code == m_code) {
        m_boxes->setCode(code);
        return;
    }
    const QString old = m_code;
    m_code = code;
    m_boxes->setCode(code);
    codeChanged(old, code);
}

void MacCodeStep::codeChanged(const QString &oldCode, const QString &newCode)
{
    const QString filtered = filterCode(newCode);
    if (filtered != newCode) {
        // Runs this again with the unfiltered text as the old one: no pops when it was longer.
        setCode(filtered);
        return;
    }
    if (!Motion::instance()->reduceMotion() && oldCode.size() < newCode.size()) {
        for (qsizetype i = oldCode.size(); i < newCode.size(); ++i)
            m_boxes->pop(int(i));
    }
    m_boxes->setRingShown(m_focused);
    if (newCode.size() == 6 && m_submitAction)
        m_submitAction();
}

void MacCodeStep::setError(const std::optional<QString> &error)
{
    if (error == m_error)
        return;
    m_error = error;
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value());
    if (error) {
        // A rejected code or resend: shake, start over, caret back in the first box.
        ++m_shakes;
        m_boxes->shake();
        setCode(QString());
        setFocused(true);
    }
}

void MacCodeStep::setBusy(bool busy)
{
    m_isBusy = busy;
    m_busy->setVisible(busy);
    m_boxes->setEnabled(!busy);
    m_back->setEnabled(!busy);
    tick();
    if (!busy)
        applyFocus();
}

void MacCodeStep::setFocused(bool focused)
{
    m_focused = focused;
    m_boxes->setRingShown(focused);
    applyFocus();
}

void MacCodeStep::applyFocus()
{
    if (m_focused && m_boxes->field()->isEnabled() && isVisible())
        m_boxes->field()->setFocus(Qt::OtherFocusReason);
}

bool MacCodeStep::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_boxes->field()) {
        if (event->type() == QEvent::FocusIn) {
            m_focused = true;
            m_boxes->setRingShown(true);
        } else if (event->type() == QEvent::FocusOut) {
            // Losing the window's activation keeps the field the focus of its window.
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason
                && m_boxes->field()->isEnabled()) {
                m_focused = false;
                m_boxes->setRingShown(false);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- MacSignInView --------------------------------------------------------------------------------

MacSignInView::MacSignInView(Session *session, QWidget *parent) : QWidget(parent), m_session(session)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);

    m_card = new GlassPanel(22, this);
    auto *cardRow = new QHBoxLayout;
    cardRow->addStretch(1);
    cardRow->addWidget(m_card);
    cardRow->addStretch(1);
    outer->addLayout(cardRow);
    outer->addStretch(1);

    m_stack = new QVBoxLayout(m_card);
    m_stack->setContentsMargins(32, 32, 32, 32);
    m_stack->setSpacing(14);
    m_stack->setSizeConstraint(QLayout::SetFixedSize);

    auto *logo = new LogoView(64, m_card);
    m_stack->addWidget(logo, 0, Qt::AlignHCenter);

    m_form = new QWidget(m_card);
    m_form->setFixedWidth(300);
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(14);

    m_title = plainLabel(QStringLiteral("Sign in to ") + appName(), m_form);
    m_title->setFont(appfont::content(17, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignCenter);
    form->addWidget(m_title);

    m_email = new QLineEdit(m_form);
    m_email->setPlaceholderText(QStringLiteral("Email"));
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_email->setFont(appfont::content(13));
    form->addWidget(m_email);

    m_password = new QLineEdit(m_form);
    m_password->setPlaceholderText(QStringLiteral("Password"));
    m_password->setAccessibleName(QStringLiteral("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setFont(appfont::content(13));
    form->addWidget(m_password);

    m_signIn = new QPushButton(QStringLiteral("Sign in"), m_form);
    m_signIn->setAccessibleName(QStringLiteral("Sign in"));
    m_signIn->setFont(appfont::content(13, QFont::DemiBold));
    m_signIn->setDefault(true);
    setLook(m_signIn, "prominent");
    form->addWidget(m_signIn);

    m_sendCode = new QPushButton(QStringLiteral("Email me a code"), m_form);
    m_sendCode->setAccessibleName(QStringLiteral("Email me a code"));
    m_sendCode->setFont(appfont::content(13));
    setLook(m_sendCode, "glass");
    form->addWidget(m_sendCode, 0, Qt::AlignHCenter);

    m_errorLabel = plainLabel(QString(), m_form);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    m_errorLabel->setFont(appfont::content(12));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    form->addWidget(m_errorLabel);

    m_stack->addWidget(m_form);

    // Return in either field is the window's default action.
    connect(m_email, &QLineEdit::returnPressed, this, &MacSignInView::signIn);
    connect(m_password, &QLineEdit::returnPressed, this, &MacSignInView::signIn);
    connect(m_signIn, &QPushButton::clicked, this, &MacSignInView::signIn);
    connect(m_sendCode, &QPushButton::clicked, this, &MacSignInView::sendCode);

    connect(Theme::instance(), &Theme::sideChanged, this, &MacSignInView::applyStyle);
    applyStyle();
}

QString MacSignInView::email() const
{
    return m_email->text();
}
QString MacSignInView::password() const
{
    return m_password->text();
}
QString MacSignInView::code() const
{
    return m_codeStep ? m_codeStep->code() : QString();
}

void MacSignInView::applyStyle()
{
    setStyleSheet(signInStyleSheet()
                  + QStringLiteral("QLabel#error { color: %1; } QLabel#muted { color: %2; }")
                        .arg(colorName(Theme::danger()), colorName(Theme::muted())));
}

void MacSignInView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}

void MacSignInView::signIn()
{
    if (!m_busy)
        run(Action::signIn);
}

void MacSignInView::sendCode()
{
    if (!m_busy)
        run(Action::sendCode);
}

void MacSignInView::verify()
{
    if (!m_busy)
        run(Action::verify);
}

void MacSignInView::back()
{
    setCodeSent(false);
    setError(std::nullopt);
}

void MacSignInView::setError(const std::optional<QString> &error)
{
    m_error = error;
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value() && !m_codeSent);
    if (m_codeStep)
        m_codeStep->setError(error);
}

void MacSignInView::setBusy(bool busy)
{
    m_busy = busy;
    m_form->setEnabled(!busy);
    if (m_codeStep)
        m_codeStep->setBusy(busy);
}

void MacSignInView::setCodeSent(bool sent)
{
    if (m_codeSent == sent)
        return;
    m_codeSent = sent;
    if (sent) {
        // A fresh step each time: new countdown, no pops, no shakes.
        m_codeStep = new MacCodeStep(
            m_email->text(), [this] { run(Action::resend); }, [this] { back(); }, [this] { verify(); }, m_card);
        m_codeStep->setFixedWidth(m_codeStep->boxes()->sizeHint().width());
        m_form->hide();
        m_stack->addWidget(m_codeStep, 0, Qt::AlignHCenter);
        m_codeStep->setBusy(m_busy);
        m_codeStep->show();
    } else {
        // The step may be inside its own button's click; let it finish before it goes.
        if (m_codeStep) {
            m_codeStep->hide();
            m_stack->removeWidget(m_codeStep);
            m_codeStep->deleteLater();
            m_codeStep = nullptr;
        }
        m_form->show();
        m_errorLabel->setVisible(m_error.has_value());
    }
}

QCoro::Task<> MacSignInView::run(Action action)
{
    QPointer<MacSignInView> self(this);
    QPointer<Session> session = m_session;
    setBusy(true);
    setError(std::nullopt);
    const QString email = m_email->text();
    const QString password = m_password->text();
    const QString code = this->code();

    std::optional<Error> failure;
    if (!session) {
        failure = Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("Not available"));
    } else {
        switch (action) {
        case Action::signIn:
            failure = co_await session->account()->signIn(email, password);
            break;
        case Action::sendCode:
        case Action::resend:
            failure = co_await session->account()->sendCode(email);
            break;
        case Action::verify:
            failure = co_await session->account()->verify(email, code);
            break;
        }
    }
    if (!self)
        co_return;
    if (failure) {
        setError(failure->description());
    } else if (action == Action::sendCode) {
        setCodeSent(true);
    }
    setBusy(false);
    emit actionFinished();
}
