#include "devicejobs/jobcardlist.h"

#include "devicejobs/approvaltext.h"
#include "devicejobs/jobviewkit.h"
#include "session/directory.h"

#include <QVBoxLayout>

#include <algorithm>

using namespace devicejobs;
using namespace devicejobs::kit;

// ---- DeviceJobCards ---------------------------------------------------------------------------------------

DeviceJobCards::DeviceJobCards(DeviceJobStore *store, const std::optional<QString> &thread, const QString &botId,
                               const std::optional<Bot> &bot, QWidget *parent)
    : QWidget(parent), m_store(store), m_thread(thread), m_botId(botId), m_bot(bot)
{
    setObjectName(QStringLiteral("macrun-cards"));
    m_box = new QVBoxLayout(this);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (store) {
        connect(store, &DeviceJobStore::jobsChanged, this, &DeviceJobCards::rebuild);
        connect(store->engineJobs(), &EngineJobs::waitingChanged, this, &DeviceJobCards::rebuild);
        watchHolds(store, this, [this] { rebuild(); });
        // The bots are the session directory's, which the board keeps up to date.
        if (Session *session = store->session())
            connect(session->directory(), &Directory::botsChanged, this, &DeviceJobCards::renameCards);
    }
    rebuild();
}

DeviceJobCards::~DeviceJobCards()
{
    withdraw();
}

QList<DeviceJobCard *> DeviceJobCards::cards() const
{
    QList<DeviceJobCard *> out;
    for (int i = 0; i < m_box->count(); ++i)
        if (auto *card = qobject_cast<DeviceJobCard *>(m_box->itemAt(i)->widget()))
            out.append(card);
    return out;
}

void DeviceJobCards::setThread(const std::optional<QString> &thread)
{
    if (thread == m_thread)
        return;
    withdraw();
    m_thread = thread;
    if (isVisible())
        announce();
    rebuild();
}

void DeviceJobCards::setBot(const std::optional<Bot> &bot)
{
    if (bot == m_bot)
        return;
    m_bot = bot;
    renameCards();
}

std::optional<Bot> DeviceJobCards::botOf(const DeviceJob &job) const
{
    if (!job.botId)
        return job.threadId && job.threadId == m_thread ? m_bot : std::nullopt;
    if (m_bot && m_bot->id == *job.botId)
        return m_bot;
    Session *session = m_store ? m_store->session() : nullptr;
    return session ? findBot(session->directory()->bots(), job.botId) : std::nullopt;
}

void DeviceJobCards::renameCards()
{
    for (DeviceJobCard *card : std::as_const(m_cards))
        card->setBot(botOf(card->job()));
}

void DeviceJobCards::rebuild()
{
    rebuildOnce(m_rebuilding, m_rebuildAgain, [this] { rebuildNow(); });
}

void DeviceJobCards::rebuildNow()
{
    const QList<DeviceJob> jobs = cardJobs(shownJobs(m_store), m_thread, m_botId, heldIn(m_store));
    syncJobViews(m_box, m_cards, jobs, [this](const DeviceJob &job) {
        auto *card = new DeviceJobCard(job, botOf(job), storeActions(m_store, job), this);
        followHold(m_store, card);
        return card;
    });
    for (DeviceJobCard *card : std::as_const(m_cards)) {
        card->setQueued(isQueued(m_store, card->job()));
        card->setBot(botOf(card->job()));
    }
    updateGeometry();
}

int DeviceJobCards::heightForWidth(int width) const
{
    if (m_cards.isEmpty())
        return 0;
    return layoutHeight(m_box, width);
}

QSize DeviceJobCards::sizeHint() const
{
    if (m_cards.isEmpty())
        return {0, 0};
    // As wide as the place it is given: the chat centres it in the bar over its composer.
    const int w = width() > 0 ? width() : 380;
    return {std::max(w, preferredWidth), heightForWidth(w)};
}

void DeviceJobCards::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    announce();
}

void DeviceJobCards::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    withdraw();
}

void DeviceJobCards::announce()
{
    if (!m_store)
        return;
    m_announced = true;
    m_store->setOpenThread(m_thread);
    m_store->showCards(this, m_thread, m_botId);
}

void DeviceJobCards::withdraw()
{
    if (!m_store || !m_announced)
        return;
    m_announced = false;
    m_store->hideCards(this);
    // Another chat that has set its own thread meanwhile keeps it.
    if (m_store->openThread() == m_thread)
        m_store->setOpenThread(std::nullopt);
}
