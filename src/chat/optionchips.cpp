#include "chat/optionchips.h"

#include "chat/blockview.h"
#include "chat/chatui.h"
#include "chat/decorations.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

MacOptionChips::MacOptionChips(const QStringList &choices, PickAction onPick, QWidget *parent, std::optional<QUuid> key)
    : QScrollArea(parent), m_choices(choices), m_onPick(std::move(onPick)), m_key(key.value_or(QUuid::createUuid())),
      m_chosen(ChatEnvironment::chosenOption(parent))
{
    setObjectName(QStringLiteral("options"));
    setAccessibleName(QStringLiteral("Choices"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(8);
    for (const QString &choice : m_choices) {
        auto *chip = new MacOptionChip(choice, this);
        m_chips.append(chip);
        layout->addWidget(chip);
    }
    layout->addStretch(1);
    setWidget(row);
    row->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setSizePolicy(policy);

    if (!m_chosen && m_onPick && !Motion::instance()->reduceMotion() && !m_choices.isEmpty()) {
        m_shown = 0;
        for (MacOptionChip *chip : std::as_const(m_chips)) {
            chip->setReveal(0);
            chip->setVisible(false);
        }
        QTimer::singleShot(0, this, &MacOptionChips::revealNext);
    }
    refresh();
}

void MacOptionChips::install()
{
    BlockView::setOptionsFactory([](const QStringList &choices, const BlockView::PickAction &onPick, QWidget *parent) {
        return new MacOptionChips(choices, onPick, parent);
    });
}

void MacOptionChips::revealNext()
{
    if (!m_shown)
        return;
    const int n = *m_shown + 1;
    if (n > m_chips.size()) {
        m_shown.reset();
        return;
    }
    m_shown = n;
    MacOptionChip *chip = m_chips.at(n - 1);
    chip->setVisible(true);
    auto *fade = new QVariantAnimation(chip);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(200);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade, &QVariantAnimation::valueChanged, chip, [chip](const QVariant &v) { chip->setReveal(v.toReal()); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    QTimer::singleShot(revealStepMs, this, &MacOptionChips::revealNext);
}

void MacOptionChips::setChosen(const std::optional<QString> &chosen)
{
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    if (m_chosen && m_shown) {
        // A choice made mid-reveal shows every chip at once.
        m_shown.reset();
        for (MacOptionChip *chip : std::as_const(m_chips)) {
            chip->setVisible(true);
            chip->setReveal(1);
        }
    }
    refresh();
}

QString MacOptionChips::matchId(const QString &choice) const
{
    if (!m_chosen && m_onPick)
        return QStringLiteral("pick-") + choice;
    return m_key.toString(QUuid::WithoutBraces) + choice;
}

void MacOptionChips::refresh()
{
    const bool interactive = isInteractive();
    setAttribute(Qt::WA_TransparentForMouseEvents, !interactive);
    for (MacOptionChip *chip : std::as_const(m_chips)) {
        chip->setAttribute(Qt::WA_TransparentForMouseEvents, !interactive);
        chip->setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
        chip->setChecked(isChosen(chip->choice()));
        chip->update();
    }
    if (!interactive)
        m_hovered.reset();
}

void MacOptionChips::pick(const QString &choice)
{
    if (!isInteractive())
        return;
    // The pick may rebuild the message this row belongs to; finish with our own state first.
    const PickAction action = m_onPick;
    action(choice);
}

void MacOptionChips::setHovered(const QString &choice, bool on)
{
    if (on)
        m_hovered = choice;
    else if (m_hovered == choice)
        m_hovered.reset();
    for (MacOptionChip *chip : std::as_const(m_chips))
        chip->update();
}

int MacOptionChips::heightForWidth(int) const
{
    return widget()->sizeHint().height();
}

QSize MacOptionChips::sizeHint() const
{
    return widget()->sizeHint();
}

QSize MacOptionChips::minimumSizeHint() const
{
    return {std::min(widget()->sizeHint().width(), 48), widget()->sizeHint().height()};
}

void MacOptionChips::wheelEvent(QWheelEvent *event)
{
    // Vertical turns belong to the message list around us.
    if (std::abs(event->angleDelta().y()) > std::abs(event->angleDelta().x())) {
        event->ignore();
        return;
    }
    QScrollArea::wheelEvent(event);
}

// ---- One chip

MacOptionChip::MacOptionChip(const QString &choice, MacOptionChips *owner)
    : QAbstractButton(owner), m_choice(choice), m_owner(owner)
{
    setCheckable(true);
    setAccessibleName(choice);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The check state shows the chosen choice only; a click never toggles it.
    connect(this, &QAbstractButton::clicked, this, [this] {
        setChecked(m_owner->isChosen(m_choice));
        QPointer<MacOptionChips> owner = m_owner;
        const QString choice = m_choice;
        owner->pick(choice);
    });
}

QSize MacOptionChip::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_choice) + 28, fm.height() + 14};
}

void MacOptionChip::setReveal(qreal opacity)
{
    m_reveal = opacity;
    update();
}

void MacOptionChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_reveal);
    const bool chosen = m_owner->isChosen(m_choice);
    const bool anyChosen = m_owner->chosen().has_value();
    const bool hovered = m_owner->hovered() == m_choice;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    if (chosen)
        chatui::paintGlass(p, shape, false, chatui::withAlpha(Theme::accent(), 0.45));
    else if (hovered)
        chatui::paintGlass(p, shape, false, chatui::withAlpha(Theme::ink(), 0.08));
    else
        chatui::paintGlass(p, shape);
    QColor border;
    if (chosen)
        border = chatui::withAlpha(Theme::accent(), 0.7);
    else if (hovered)
        border = chatui::withAlpha(Theme::ink(), 0.3);
    else
        border = anyChosen ? Theme::hairline() : Theme::line();
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.setPen(!anyChosen || chosen ? Theme::ink() : Theme::muted());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_choice);
}

void MacOptionChip::enterEvent(QEnterEvent *event)
{
    m_owner->setHovered(m_choice, true);
    QAbstractButton::enterEvent(event);
}

void MacOptionChip::leaveEvent(QEvent *event)
{
    m_owner->setHovered(m_choice, false);
    QAbstractButton::leaveEvent(event);
}
