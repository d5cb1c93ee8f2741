#include "devicejobs/floatingjobs.h"

#include "client/endpoints.h"
#include "devicejobs/approvaltext.h"
#include "devicejobs/jobviewkit.h"
#include "session/directory.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace devicejobs;
using namespace devicejobs::kit;

// ---- FloatingDeviceJobs -------------------------------------------------------------------------------------

namespace {

// What the floating card reads of a thread: its bot.
struct ThreadBot {
    static constexpr const char *typeName = "ThreadBot";
    QString botId;
    static constexpr auto fields() { return std::tuple{field("botId", &ThreadBot::botId)}; }
};

// "+N more" on a capsule of glass.
class MoreLabel : public QLabel {
public:
    explicit MoreLabel(QWidget *parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setFont(ui::font(ui::TextStyle::caption));
        setContentsMargins(10, 4, 10, 4);
        setAlignment(Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            ui::paintGlass(p, QRectF(rect()), height() / 2.0, ui::GlassLook::bar());
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

FloatingDeviceJobs::FloatingDeviceJobs(Session *session, DeviceJobStore *store, Open open, QWidget *parent)
    : QWidget(parent), m_session(session), m_store(store), m_open(std::move(open))
{
    setObjectName(QStringLiteral("macrun-floating"));
    m_box = new QVBoxLayout(this);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(6);
    m_more = new MoreLabel(this);
    m_more->setObjectName(QStringLiteral("macrun-more"));
    setColor(m_more, Theme::muted());
    connect(Theme::instance(), &Theme::sideChanged, m_more, [more = m_more] { setColor(more, Theme::muted()); });
    m_more->hide();
    m_box->addWidget(m_more, 0, Qt::AlignRight);
    if (store) {
        watchHolds(store, this, [this] { rebuild(); });
        connect(store, &DeviceJobStore::jobsChanged, this, &FloatingDeviceJobs::rebuild);
        connect(store, &DeviceJobStore::shownCardsChanged, this, &FloatingDeviceJobs::rebuild);
        connect(store, &DeviceJobStore::openThreadChanged, this, &FloatingDeviceJobs::rebuild);
        connect(store->engineJobs(), &EngineJobs::waitingChanged, this, &FloatingDeviceJobs::rebuild);
        // A job the user asked to see from its notification takes the card while it floats.
        connect(store, &DeviceJobStore::showRequested, this, [this](const JobKey &job) {
            m_asked = jobKey(job);
            rebuild();
        });
    }
    // The bots are the session directory's, which the board keeps up to date.
    if (session)
        connect(session->directory(), &Directory::botsChanged, this, &FloatingDeviceJobs::rebuild);
    rebuild();
}

int FloatingDeviceJobs::heightForWidth(int width) const
{
    return m_card ? layoutHeight(m_box, width) : 0;
}

QSize FloatingDeviceJobs::sizeHint() const
{
    return {stackWidth, heightForWidth(stackWidth)};
}

bool FloatingDeviceJobs::event(QEvent *event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
        // Only the card and the label take clicks; the gap beside the label lets them through.
        const bool handled = QWidget::event(event);
        QRegion region;
        if (m_card)
            region += m_card->geometry();
        if (m_more->isVisible())
            region += m_more->geometry();
        setMask(region.isEmpty() ? QRegion(0, 0, 1, 1) : region);
        return handled;
    }
    return QWidget::event(event);
}

std::optional<QString> FloatingDeviceJobs::botIdOf(const DeviceJob &job) const
{
    if (job.botId)
        return job.botId;
    if (job.threadId) {
        const auto it = m_threadBots.constFind(*job.threadId);
        if (it != m_threadBots.cend())
            return *it;
    }
    return std::nullopt;
}

void FloatingDeviceJobs::rebuild()
{
    rebuildOnce(m_rebuilding, m_rebuildAgain, [this] { rebuildNow(); });
}

void FloatingDeviceJobs::rebuildNow()
{
    const auto shown = [store = m_store](const DeviceJob &job) { return store && store->cardsShow(job); };
    const QList<DeviceJob> kept = floatingJobs(shownJobs(m_store), shown, heldIn(m_store));
    if (kept.isEmpty()) {
        // Deleted later: the control that settled the job may still be in its click.
        if (m_card) {
            m_card->hide();
            m_card->deleteLater();
        }
        m_card = nullptr;
        m_more->hide();
        setVisible(false);
        return;
    }
    // The newest job takes the card, except from a card the user is reading: a card never turns
    // into another job's under the pointer.
    DeviceJob job = kept.last();
    const QString wanted = m_card && m_card->isHeld() ? m_card->key() : m_asked;
    bool asked = false;
    for (const DeviceJob &k : kept)
        if (jobKey(k) == wanted) {
            job = k;
            asked = wanted == m_asked;
            break;
        }
    // Once it no longer floats, the newest takes the card again.
    if (!asked && !(m_card && m_card->isHeld()))
        m_asked.clear();
    if (m_card && m_card->key() != jobKey(job)) {
        m_card->hide();
        m_card->deleteLater();
        m_card = nullptr;
    }
    const std::optional<QString> botId = botIdOf(job);
    const std::optional<Bot> bot = findBot(bots(), botId);
    if (!m_card) {
        m_card = new DeviceJobCard(job, bot, storeActions(m_store, job), this);
        followHold(m_store, m_card);
        m_box->insertWidget(0, m_card);
        if (!botId && job.threadId && !job.botId)
            lookUpThread(*job.threadId);
    } else {
        m_card->setJob(job);
        m_card->setBot(bot);
    }
    m_card->setQueued(isQueued(m_store, job));
    if (botId) {
        QPointer<FloatingDeviceJobs> self(this);
        const QString bid = *botId;
        const std::optional<QString> thread = job.threadId;
        m_card->setOpen([self, bid, thread] {
            if (self && self->m_open)
                self->m_open(bid, thread);
        });
    } else {
        m_card->setOpen({});
    }
    m_card->show();
    const qsizetype others = kept.size() - 1;
    m_more->setText(QStringLiteral("+") + QString::number(others) + QStringLiteral(" more"));
    m_more->setVisible(others > 0);
    // Its parent decides what lies above it: sheets and popovers of the window do.
    setVisible(!m_covered);
    updateGeometry();
}

void FloatingDeviceJobs::setCovered(bool covered)
{
    if (covered == m_covered)
        return;
    m_covered = covered;
    rebuild();
}

BoundTask FloatingDeviceJobs::lookUpThread(QString thread)
{
    if (!m_session || m_threadBots.contains(thread) || m_asking.contains(thread))
        co_return;
    m_asking.insert(thread);
    auto reply = co_await m_session->request<ThreadBot>(endpoints::thread(thread));
    m_asking.remove(thread);
    // A failed look-up writes nothing: the next card of the thread asks again.
    if (!reply || reply->value.botId.isEmpty())
        co_return;
    m_threadBots.insert(thread, reply->value.botId);
    rebuild();
}

const QList<Bot> &FloatingDeviceJobs::bots() const
{
    static const QList<Bot> none;
    return m_session ? m_session->directory()->bots() : none;
}
