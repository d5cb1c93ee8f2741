#include "app/accountfooter.h"

#include "app/navigator.h"
#include "app/sidebarstyles.h"
#include "ui/focusring.h"
#include "ui/glass.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {

QFont initialFont()
{
    return sidebarfont::font(sidebarfont::caption, QFont::DemiBold);
}

QFont nameFont()
{
    return sidebarfont::font(sidebarfont::callout);
}

constexpr int circle = 22;
constexpr int padLeading = 4, padTrailing = 10, padY = 4, gap = 6;

} // namespace

QString AccountFooter::initial(const QString &name)
{
    if (name.isEmpty())
        return {};
    // A character as a reader sees it: a whole grapheme, never half a surrogate pair.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

QString AccountFooter::firstName(const QString &name)
{
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? name : words.first();
}

AccountSettingsLink::AccountSettingsLink(QWidget *parent) : QAbstractButton(parent), m_ring(FocusRing::attach(this))
{
    setToolTip(QStringLiteral("Settings"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AccountSettingsLink::setName(const QString &name)
{
    m_name = name;
    setAccessibleName(AccountFooter::accessibleLabel(name));
    updateGeometry();
    update();
}

QSize AccountSettingsLink::sizeHint() const
{
    const QFontMetricsF fm(nameFont());
    const int text = int(std::ceil(fm.horizontalAdvance(AccountFooter::firstName(m_name))));
    return {padLeading + circle + gap + text + padTrailing, padY + circle + padY};
}

void AccountSettingsLink::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    ui::paintGlassKept(p, capsule, ui::GlassLook::lifted());
    if (isDown())
        p.fillPath(capsule, Theme::hairline());

    const QRectF dot(padLeading, (height() - circle) / 2.0, circle, circle);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::hover());
    p.drawEllipse(dot);
    p.setPen(Theme::ink());
    p.setFont(initialFont());
    p.drawText(dot, Qt::AlignCenter | Qt::TextSingleLine, AccountFooter::initial(m_name));

    p.setFont(nameFont());
    const QFontMetricsF fm(p.font());
    const qreal x = dot.right() + gap;
    const QString first = fm.elidedText(AccountFooter::firstName(m_name), Qt::ElideRight, width() - x - padTrailing);
    p.drawText(QPointF(x, (height() - fm.height()) / 2 + fm.ascent()), first);

    ui::paintFocusRing(p, this, QRectF(rect()), height() / 2.0);
}

AccountFooter::AccountFooter(const QString &name, qint64 inbox, QWidget *parent)
    : QWidget(parent), m_inbox(inbox), m_link(new AccountSettingsLink(this)), m_inboxButton(new InboxButton(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(0);
    row->addWidget(m_link, 0, Qt::AlignVCenter);
    // 8 between the two controls; the button keeps room around its badge for the pulse.
    row->addSpacing(8 - InboxBadge::overflow);
    row->addWidget(m_inboxButton, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_inboxButton->setCount(inbox);
    HoverBrighten::apply(m_link);
    connect(m_link, &QAbstractButton::clicked, this, &AccountFooter::settingsRequested);
    setName(name);
}

void AccountFooter::setName(const QString &name)
{
    m_name = name;
    m_link->setName(name);
}

void AccountFooter::setInbox(qint64 count)
{
    m_inbox = count;
    m_inboxButton->setCount(count);
}

void AccountFooter::connectInbox(Session *session, Navigator *navigator)
{
    m_inboxButton->setSession(session);
    m_inboxButton->setNavigation(inboxNavigation(navigator));
}

InboxButton::Navigation AccountFooter::inboxNavigation(Navigator *navigator)
{
    const QPointer<Navigator> nav(navigator);
    InboxButton::Navigation out;
    out.setPendingThreadID = [nav](const std::optional<QString> &thread) {
        if (nav)
            nav->setPendingThreadID(thread);
    };
    out.setSelection = [nav](const std::optional<InboxTarget> &target) {
        if (!nav)
            return;
        if (!target)
            nav->setSelection(std::nullopt);
        else if (target->isRoom())
            nav->setSelection(MacSelection::room(target->id));
        else
            nav->setSelection(MacSelection::bot(target->id));
    };
    return out;
}
