#pragma once
// What the job views of this folder share: their colours, glyphs and focus rings, how a list keeps
// one view per job and rebuilds, and how a card acts on its store and is held in it.

#include "devicejobs/jobcard.h"

#include <QBoxLayout>
#include <QColor>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QSet>

#include <functional>

class QPainter;

namespace devicejobs::kit {

// The well behind the command and the output: a shade of the ink, so it shows on either side.
QColor well();

// Focus rings only for keyboard users.
bool showsFocus(const QWidget *w);

// A layout's height at `width`, whether or not anything in it wraps.
int layoutHeight(QLayout *layout, int width);

void setColor(QWidget *w, const QColor &color);

// One view per job in `box`, in the jobs' order: views of jobs gone leave, new jobs get a view from
// `make`, the others are given their job.
template <typename View, typename Make>
void syncJobViews(QBoxLayout *box, QHash<QString, View *> &views, const QList<DeviceJob> &jobs, Make make)
{
    QSet<QString> keep;
    for (const DeviceJob &job : jobs)
        keep.insert(jobKey(job));
    QList<View *> gone;
    for (auto it = views.begin(); it != views.end();) {
        if (keep.contains(it.key())) {
            ++it;
            continue;
        }
        gone.append(it.value());
        it = views.erase(it);
    }
    for (View *view : std::as_const(gone)) {
        // Deleted later: the control that removed its job may still be in its click.
        box->removeWidget(view);
        view->hide();
        view->deleteLater();
    }
    int index = 0;
    for (const DeviceJob &job : jobs) {
        const QString key = jobKey(job);
        View *view = views.value(key);
        if (!view) {
            view = make(job);
            views.insert(key, view);
        } else {
            view->setJob(job);
        }
        if (box->indexOf(view) != index) {
            box->removeWidget(view);
            box->insertWidget(index, view);
        }
        view->show();
        ++index;
    }
}

// Runs `once` again while calls came in as it ran: hiding a card under the pointer lets it go,
// which asks its list to rebuild from inside the rebuild.
template <typename Once>
void rebuildOnce(bool &running, bool &again, Once once)
{
    if (running) {
        again = true;
        return;
    }
    running = true;
    do {
        again = false;
        once();
    } while (again);
    running = false;
}

// ---- Glyphs of the job views --------------------------------------------------------------------

enum class Mark { chevronUp, chevronDown, close, terminal, stop };

void paintMark(QPainter &p, Mark mark, const QRectF &r, const QColor &color);

// The store's operations on one job, each looking the store up when it runs. The card knows its
// job's kind and id.
DeviceJobCard::Actions storeActions(DeviceJobStore *owner, const DeviceJob &job);

// While the user reads a card its job stays a card; every view of the store hears of it.
void followHold(DeviceJobStore *store, DeviceJobCard *card);

std::function<bool(const QString &)> heldIn(const DeviceJobStore *store);

// The card lists and the floating stack hear of holds through one registry beside the store.
void watchHolds(DeviceJobStore *store, QObject *view, const std::function<void()> &rebuild);

} // namespace devicejobs::kit
