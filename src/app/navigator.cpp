#include "app/navigator.h"

Navigator *Navigator::instance()
{
    static Navigator *navigator = new Navigator();
    return navigator;
}

void Navigator::setSelection(std::optional<MacSelection> selection)
{
    if (m_selection == selection)
        return;
    m_selection = std::move(selection);
    emit selectionChanged();
}

void Navigator::setNewThreadToken(qint64 token)
{
    if (m_newThreadToken == token)
        return;
    m_newThreadToken = token;
    emit newThreadTokenChanged(token);
}

void Navigator::setPendingThreadID(std::optional<QString> id)
{
    if (m_pendingThreadID == id)
        return;
    m_pendingThreadID = std::move(id);
    emit pendingThreadIDChanged();
}
