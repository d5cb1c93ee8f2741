#include "devicejobs/jobviewkit.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>

using namespace devicejobs;

namespace devicejobs::kit {

QColor well()
{
    return Theme::withAlpha(Theme::ink(), Theme::side() == Theme::Side::Dark ? 0.07 : 0.05);
}

bool showsFocus(const QWidget *w)
{
    return w->hasFocus() && w->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

int layoutHeight(QLayout *layout, int width)
{
    const int h = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : -1;
    return h >= 0 ? h : layout->totalSizeHint().height();
}

void setColor(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    w->setPalette(pal);
}

void paintMark(QPainter &p, Mark mark, const QRectF &r, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    const qreal s = std::min(r.width(), r.height());
    switch (mark) {
    case Mark::chevronUp:
    case Mark::chevronDown: {
        const qreal dx = s * 0.28;
        const qreal dy = s * 0.14 * (mark == Mark::chevronUp ? -1 : 1);
        p.drawPolyline(QPolygonF{{c.x() - dx, c.y() - dy}, {c.x(), c.y() + dy}, {c.x() + dx, c.y() - dy}});
        break;
    }
    case Mark::close: {
        const qreal d = s * 0.22;
        p.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
        p.drawLine(QPointF(c.x() - d, c.y() + d), QPointF(c.x() + d, c.y() - d));
        break;
    }
    case Mark::terminal: {
        pen.setWidthF(1.1);
        p.setPen(pen);
        const QRectF box(c.x() - s * 0.42, c.y() - s * 0.34, s * 0.84, s * 0.68);
        p.drawRoundedRect(box, 2, 2);
        const qreal x = box.left() + box.width() * 0.2;
        p.drawPolyline(QPolygonF{{x, box.top() + box.height() * 0.3},
                                 {x + box.width() * 0.16, box.center().y()},
                                 {x, box.bottom() - box.height() * 0.3}});
        p.drawLine(QPointF(box.center().x(), box.bottom() - box.height() * 0.28),
                   QPointF(box.right() - box.width() * 0.18, box.bottom() - box.height() * 0.28));
        break;
    }
    case Mark::stop:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(c.x() - s * 0.3, c.y() - s * 0.3, s * 0.6, s * 0.6), 2, 2);
        break;
    }
    p.restore();
}

DeviceJobCard::Actions storeActions(DeviceJobStore *owner, const DeviceJob &job)
{
    const QString id = job.id;
    const JobKind kind = DeviceJobStore::kindOf(job);
    QPointer<DeviceJobStore> store = owner;
    DeviceJobCard::Actions actions;
    actions.approve = [store, kind, id] {
        if (store)
            store->approve(kind, id);
    };
    actions.deny = [store, kind, id] {
        if (store)
            store->deny(kind, id);
    };
    actions.stop = [store, id] {
        if (store)
            store->stop(id);
    };
    actions.dismiss = [store, id] {
        if (store)
            store->dismiss(id);
    };
    return actions;
}

void followHold(DeviceJobStore *store, DeviceJobCard *card)
{
    if (!store)
        return;
    QObject::connect(card, &DeviceJobCard::heldChanged, store, [store, card] {
        if (HeldCards *held = HeldCards::of(store))
            held->set(card, card->key(), card->isHeld());
    });
}

std::function<bool(const QString &)> heldIn(const DeviceJobStore *store)
{
    const HeldCards *held = HeldCards::find(store);
    if (!held)
        return {};
    return [held](const QString &key) { return held->contains(key); };
}

void watchHolds(DeviceJobStore *store, QObject *view, const std::function<void()> &rebuild)
{
    if (store)
        QObject::connect(HeldCards::of(store), &HeldCards::changed, view, rebuild);
}

} // namespace devicejobs::kit
