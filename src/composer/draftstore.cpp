#include "composer/draftstore.h"

#include "session/session.h"

DraftStore *DraftStore::of(Session *session)
{
    if (!session)
        return nullptr;
    if (auto *existing = session->findChild<DraftStore *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new DraftStore(session);
}

DraftStore::DraftStore(Session *session) : QObject(session)
{
    // Nothing one user wrote outlives their session.
    connect(session->account(), &Account::localReset, this, &DraftStore::reset);
}

void DraftStore::keep(const QString &key, const Draft &draft, quint64 generation)
{
    if (generation != m_generation)
        return;
    m_order.removeOne(key);
    if (draft.isEmpty()) {
        m_drafts.remove(key);
        return;
    }
    m_drafts.insert(key, draft);
    m_order.append(key);
    while (m_order.size() > capacity)
        m_drafts.remove(m_order.takeFirst());
}

void DraftStore::reset()
{
    ++m_generation;
    m_drafts.clear();
    m_order.clear();
}
