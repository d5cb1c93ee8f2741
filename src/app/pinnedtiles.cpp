#include "app/pinnedtiles.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The orange star on the organisation's default bot.
class StarBadge : public QWidget {
public:
    explicit StarBadge(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(22, 22);
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        setAccessibleName(QStringLiteral("Default bot"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 149, 0));
        p.drawEllipse(QRectF(rect()));
        // A five-pointed star about 10 px across.
        QPolygonF star;
        const QPointF c(11, 11.4);
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 == 0 ? 5.6 : 2.5;
            const double a = -M_PI / 2 + i * M_PI / 5;
            star << c + QPointF(r * std::cos(a), r * std::sin(a));
        }
        p.setBrush(Qt::white);
        p.drawPolygon(star);
    }
};

} // namespace

double BotTile::leanAt(qreal x, qreal width)
{
    double v = x / std::max<qreal>(1, width) * 2 - 1;
    if (!(v >= -1)) // below -1, or not a number
        v = -1;
    if (v > 1)
        v = 1;
    return std::round(v * 10) / 10;
}

BotTile::BotTile(const Bot &bot, bool selected, Session *session, QWidget *parent)
    : SidebarItem(12, parent), m_bot(bot), m_mascot(new SidebarBloub(bot, mascotSize, session, this)),
      m_star(new StarBadge(this)),
      m_name(
          new SidebarLabel(bot.name, sidebarfont::font(sidebarfont::callout, QFont::Medium), Theme::Role::ink, this)),
      m_chips(new BotChips(bot, this))
{
    m_name->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_name->setMinimumScale(0.85);
    setMouseTracking(true);
    setFixedHeight(tileHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setBot(bot);
    setSelected(selected);
}

void BotTile::setBot(const Bot &bot)
{
    m_bot = bot;
    m_mascot->setBot(bot);
    m_star->setVisible(bot.isPrimary.value_or(false));
    m_name->setText(bot.name);
    m_chips->setBot(bot);
    setAccessibleName(BotRow::accessibleLabel(bot));
    place();
}

bool BotTile::showsStar() const
{
    return !m_star->isHidden();
}

QList<QWidget *> BotTile::accessibleChildren() const
{
    if (showsStar())
        return {m_star};
    return {};
}

void BotTile::place()
{
    const int w = width();
    const int frameX = (w - mascotSize) / 2;
    // The mascot's frame is 60 high from y 10; the mascot overhangs it by 10 above and below.
    m_mascot->setGeometry(frameX, 0, mascotSize, mascotSize);
    m_star->move(frameX + mascotSize - m_star->width() - 4, 10 + 60 - m_star->height() - 2);
    m_star->raise();
    const int textTop = 10 + 60 + 6;
    const int inner = std::max(0, w - 20);
    const int nameHeight = m_name->sizeHint().height();
    m_name->setGeometry(10, textTop, inner, nameHeight);
    const QSize chip = m_chips->sizeHint();
    const int chipWidth = std::min(chip.width(), inner);
    m_chips->setGeometry(10 + (inner - chipWidth) / 2, textTop + nameHeight + 4, chipWidth, chip.height());
}

void BotTile::resizeEvent(QResizeEvent *event)
{
    SidebarItem::resizeEvent(event);
    m_width = std::max<qreal>(1, width());
    place();
}

void BotTile::mouseMoveEvent(QMouseEvent *event)
{
    SidebarItem::mouseMoveEvent(event);
    if (rect().contains(event->position().toPoint()))
        m_mascot->setLean(leanAt(event->position().x(), m_width));
}

void BotTile::leaveEvent(QEvent *event)
{
    SidebarItem::leaveEvent(event);
    m_mascot->setLean(0);
}
