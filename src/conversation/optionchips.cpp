#include "conversation/optionchips.h"

#include "conversation/decorations.h"
#include "ui/easing.h"
#include "ui/focusring.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace {

const char pickSpaceKey[] = "vantrel.pickSpace";

} // namespace

// ---- Pick space

PickSpace::PickSpace(QWidget *scope, TakeOff onTakeOff) : QObject(scope), m_onTakeOff(std::move(onTakeOff))
{
    scope->setProperty(pickSpaceKey, QVariant::fromValue(static_cast<QObject *>(this)));
}

PickSpace *PickSpace::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(pickSpaceKey);
        if (v.isValid())
            return qobject_cast<PickSpace *>(v.value<QObject *>());
    }
    return nullptr;
}

void PickSpace::takeOff(const QString &matchId, const QPixmap &look, const QRect &globalFrame) const
{
    if (m_onTakeOff)
        m_onTakeOff(matchId, look, globalFrame);
}

// ---- Chips

MacOptionChips::MacOptionChips(const QStringList &choices, PickAction onPick, QWidget *parent, std::optional<QUuid> key)
    : QScrollArea(parent), m_choices(choices), m_onPick(std::move(onPick)), m_key(key.value_or(QUuid::createUuid())),
      m_chosen(ConversationEnvironment::chosenOption(parent))
{
    setObjectName(QStringLiteral("options"));
    setAccessibleName(QStringLiteral("Choices"));
    // The chips take the focus from Tab; a click on them leaves it in the composer.
    setFocusPolicy(Qt::NoFocus);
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
        auto *chip = new OptionChip(choice, this);
        m_chips.append(chip);
        layout->addWidget(chip);
    }
    layout->addStretch(1);
    setWidget(row);
    row->setAutoFillBackground(false);
    // The row's size reaches the bubble around us, which lays out by our size hint.
    row->installEventFilter(this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setSizePolicy(policy);

    if (!m_chosen && m_onPick && !Motion::instance()->reduceMotion() && !m_choices.isEmpty()) {
        m_shown = 0;
        m_revealing = true;
        m_revealStart = Ticker::instance()->now();
        for (OptionChip *chip : std::as_const(m_chips)) {
            chip->setReveal(0);
            chip->setVisible(false);
        }
        startTicking();
    }
    // Turning motion off stops the ticker: show everything as it ends up at once.
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, [this](bool on) {
        if (!on)
            return;
        finishReveal();
        finishRecolour();
    });
    refresh();
}

void MacOptionChips::startTicking()
{
    Ticker::instance()->subscribe(this, 60, [this](double now) { advance(now); });
}

void MacOptionChips::stopTickingIfIdle()
{
    if (!m_revealing && m_recolourStart < 0)
        Ticker::instance()->unsubscribe(this);
}

void MacOptionChips::advance(double now)
{
    advanceReveal(now);
    if (m_recolourStart >= 0) {
        for (OptionChip *chip : std::as_const(m_chips))
            chip->update();
        if (now - m_recolourStart >= chosenDelay + chosenFade)
            finishRecolour();
    }
}

MacOptionChips::~MacOptionChips()
{
    Ticker::instance()->unsubscribe(this);
}

void MacOptionChips::advanceReveal(double now)
{
    if (!m_revealing)
        return;
    // Chip i starts i steps in and fades over revealFade; the count counts the started ones, and
    // once every step has passed all are shown.
    const double t = std::max(0.0, now - m_revealStart);
    const int n = int(m_chips.size());
    const int started = std::min(n, int(std::floor(t / revealStep + 1e-9)) + 1);
    for (int i = 0; i < started; ++i) {
        OptionChip *chip = m_chips.at(i);
        chip->setVisible(true);
        chip->setReveal(Easing::progress(Easing::Curve::EaseOut, t - i * revealStep, revealFade));
    }
    if (t >= n * revealStep - 1e-9)
        m_shown.reset();
    else
        m_shown = started;
    if (t >= (n - 1) * revealStep + revealFade)
        finishReveal();
}

void MacOptionChips::finishReveal()
{
    if (!m_revealing)
        return;
    m_revealing = false;
    m_shown.reset();
    for (OptionChip *chip : std::as_const(m_chips)) {
        chip->setVisible(true);
        chip->setReveal(1);
    }
    stopTickingIfIdle();
}

void MacOptionChips::finishRecolour()
{
    if (m_recolourStart < 0)
        return;
    m_recolourStart = -1;
    for (OptionChip *chip : std::as_const(m_chips))
        chip->update();
    stopTickingIfIdle();
}

void MacOptionChips::setChosen(const std::optional<QString> &chosen)
{
    if (chosen == m_chosen)
        return;
    // The colours change after a pause, from wherever they are drawn now; a change that comes
    // while one is under way starts from the look before it.
    const bool animate = isVisible() && !Motion::instance()->reduceMotion();
    if (animate && m_recolourStart < 0) {
        m_chosenBefore = m_chosen;
        m_hoveredBefore = m_hovered;
    }
    m_chosen = chosen;
    // A choice made mid-reveal shows every chip at once.
    if (m_chosen)
        finishReveal();
    if (animate) {
        m_recolourStart = Ticker::instance()->now();
        startTicking();
    } else {
        finishRecolour();
    }
    refresh();
}

void MacOptionChips::setOnPick(PickAction onPick)
{
    m_onPick = std::move(onPick);
    refresh();
}

MacOptionChips::Look MacOptionChips::lookFor(const QString &choice, const std::optional<QString> &chosen,
                                             const std::optional<QString> &hovered)
{
    const bool isChosen = chosen && *chosen == choice;
    const bool isHovered = hovered && *hovered == choice;
    Look look;
    look.text = !chosen || isChosen ? Theme::ink() : Theme::muted();
    if (isChosen)
        look.border = Theme::withAlpha(Theme::accent(), 0.7);
    else if (isHovered)
        look.border = Theme::withAlpha(Theme::ink(), 0.3);
    else
        look.border = chosen ? Theme::hairline() : Theme::line();
    if (isChosen)
        look.tint = Theme::withAlpha(Theme::accent(), 0.45);
    else if (isHovered)
        look.tint = Theme::withAlpha(Theme::ink(), 0.08);
    return look;
}

double MacOptionChips::chosenProgress() const
{
    if (m_recolourStart < 0)
        return 1;
    const double t = Ticker::instance()->now() - m_recolourStart - chosenDelay;
    return t <= 0 ? 0 : Easing::progress(Easing::Curve::EaseOut, t, chosenFade);
}

MacOptionChips::Look MacOptionChips::currentLook(const QString &choice) const
{
    const Look after = lookFor(choice, m_chosen, m_hovered);
    if (m_recolourStart < 0)
        return after;
    const Look before = lookFor(choice, m_chosenBefore, m_hoveredBefore);
    const double p = chosenProgress();
    const auto mix = [p](QColor a, QColor b) {
        // No tint blends as the other tint at no strength.
        if (!a.isValid() && !b.isValid())
            return QColor();
        if (!a.isValid())
            a = Theme::withAlpha(b, 0);
        if (!b.isValid())
            b = Theme::withAlpha(a, 0);
        const auto at = [p](float x, float y) { return x + (y - x) * float(p); };
        return QColor::fromRgbF(at(a.redF(), b.redF()), at(a.greenF(), b.greenF()), at(a.blueF(), b.blueF()),
                                at(a.alphaF(), b.alphaF()));
    };
    return {mix(before.text, after.text), mix(before.border, after.border), mix(before.tint, after.tint)};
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
    for (OptionChip *chip : std::as_const(m_chips)) {
        chip->setAttribute(Qt::WA_TransparentForMouseEvents, !interactive);
        chip->setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
        chip->setChecked(isChosen(chip->choice()));
        chip->update();
    }
    if (!interactive)
        m_hovered.reset();
}

void MacOptionChips::pick(OptionChip *chip)
{
    if (!isInteractive())
        return;
    const QString choice = chip->choice();
    // The chip's look and frame go ahead to the message the pick becomes; moves are motion.
    if (!Motion::instance()->reduceMotion())
        if (const PickSpace *space = PickSpace::of(this))
            space->takeOff(matchId(choice), chip->grab(), QRect(chip->mapToGlobal(QPoint(0, 0)), chip->size()));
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
    for (OptionChip *chip : std::as_const(m_chips))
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

bool MacOptionChips::eventFilter(QObject *watched, QEvent *event)
{
    // The scroll area keeps its content's size requests to itself; pass them on.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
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

OptionChip::OptionChip(const QString &choice, MacOptionChips *owner)
    : QAbstractButton(owner), m_choice(choice), m_owner(owner)
{
    setCheckable(true);
    setAccessibleName(choice);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this);
    // A chip waiting for its turn in the reveal keeps its room, so the row (and the bubble around
    // it) has its full size from the start.
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    // The check state shows the chosen choice only; a click never toggles it.
    connect(this, &QAbstractButton::clicked, this, [this] {
        setChecked(m_owner->isChosen(m_choice));
        m_owner->pick(this);
    });
}

QSize OptionChip::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_choice) + 28, fm.height() + 14};
}

void OptionChip::setReveal(qreal opacity)
{
    m_reveal = opacity;
    update();
}

void OptionChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_reveal);
    const MacOptionChips::Look look = m_owner->currentLook(m_choice);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    ui::paintGlass(p, shape, ui::GlassLook::bar(false, look.tint));
    p.setPen(QPen(look.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.setPen(look.text);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_choice);
    p.setOpacity(1);
    ui::paintFocusRing(p, this, QRectF(rect()), height() / 2.0);
}

void OptionChip::enterEvent(QEnterEvent *event)
{
    m_owner->setHovered(m_choice, true);
    QAbstractButton::enterEvent(event);
}

void OptionChip::leaveEvent(QEvent *event)
{
    m_owner->setHovered(m_choice, false);
    QAbstractButton::leaveEvent(event);
}
