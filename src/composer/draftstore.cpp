#include "composer/draftstore.h"

#include "session/session.h"

#include <utility>

DraftStore *DraftStore::of(Session *session)
{
    if (!session)
        return nullptr;
    if (auto *existing = session->findChild<DraftStore *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new DraftStore(session);
}

DraftStore::DraftStore(Session *session) : QObject(session), m_session(session)
{
    Account *account = session->account();
    if (account->me() && account->me()->user)
        m_user = account->me()->user->id;
    // Nothing one user wrote outlives a sign-out they chose, nor reaches another user.
    connect(account, &Account::signingOut, this, [this] {
        m_signingOut = true;
        forget();
    });
    // A reset the user did not choose (the service no longer knows the session) keeps the drafts
    // for whoever signs in next: theirs again, or gone at another user's sign-in.
    connect(account, &Account::localReset, this, [this] {
        if (std::exchange(m_signingOut, false))
            forget();
    });
    connect(account, &Account::meChanged, this, &DraftStore::meChanged);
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

void DraftStore::forget()
{
    ++m_generation;
    m_drafts.clear();
    m_order.clear();
    m_user.reset();
}

void DraftStore::meChanged()
{
    const std::optional<Me> &me = m_session->account()->me();
    if (!me || !me->user)
        return; // nobody signed in: the drafts wait for whoever comes
    if (m_user && *m_user != me->user->id)
        forget();
    m_user = me->user->id;
}
