#include "rooms/macroomview.h"

#include "composer/maccomposer.h"
#include "conversation/uploadhook.h"
#include "images/imagedrop.h"
#include "images/imagezoom.h"
#include "rooms/macroomlayout.h"
#include "rooms/roomrules.h"

#include <QVBoxLayout>

MacRoomView::MacRoomView(Session *session, const QString &roomId, ImageService *images, QWidget *parent)
    : QWidget(parent), m_conversation(new RoomConversation(session, roomId, this))
{
    setObjectName(QStringLiteral("room"));
    setAccessibleName(QStringLiteral("Room"));
    connect(m_conversation, &RoomConversation::changed, this, &MacRoomView::changed);

    m_layout = new MacRoomLayout(images, this);
    m_layout->setSync([this] { syncLayout(); });
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_layout);

    MacRoomLayout::Actions actions;
    actions.onSend = [this] {
        m_conversation->send(false);
        // The emptied composer shows at once, so the next key starts a new draft.
        flushScreen();
    };
    actions.onError = [this](const QString &text) { m_conversation->setError(text); };
    actions.onConfirm = [this](bool add) { m_conversation->answerConfirm(add); };
    actions.onLoadOlder = [this] { m_conversation->loadOlder(); };
    actions.onRestore = [this](const Message &m) { m_conversation->restoreFailed(m.id); };
    actions.onDismiss = [this](const Message &m) { m_conversation->dismissFailed(m.id); };
    actions.onDraft = [this](const QString &text) {
        m_conversation->setDraft(text);
        // The layout reads its draft back at once (a completed mention must show before the
        // next key).
        flushScreen();
    };
    actions.onFiles = [this](const QList<Attachment> &files) { m_conversation->setFiles(files); };
    actions.onCaret = [this](int caret) {
        if (m_conversation)
            m_conversation->setCaret(caret);
    };
    m_layout->setActions(actions);

    // Images dropped anywhere on the room go to the composer; thumbnails zoom over all of it.
    MacComposer *composer = m_layout->composer();
    connectUploads(composer, session);
    new MacImageDrop(this, [composer = QPointer<MacComposer>(composer)](const QList<DroppedItem> &items) {
        if (composer)
            composer->addDropped(items);
    });
    new MacImageZoom(this, images);
    if (session)
        connect(session->board(), &Board::workingBotsChanged, this, &MacRoomView::changed);
    flushScreen();
}

MacRoomView::~MacRoomView()
{
    // Its stream and tasks end while the view is still whole.
    delete std::exchange(m_conversation, nullptr);
}

void MacRoomView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_conversation->start();
}

void MacRoomView::changed()
{
    if (m_conversation)
        m_layout->markChanged();
}

void MacRoomView::flushScreen()
{
    m_layout->flushScreen();
}

int MacRoomView::screenUpdates() const
{
    return m_layout->screenUpdates();
}

void MacRoomView::syncLayout()
{
    if (!m_conversation)
        return;
    const RoomConversation &c = *m_conversation;
    MacRoomLayout::Inputs in;
    in.name = c.name();
    in.members = c.members();
    in.bots = c.bots();
    in.rows = c.rows();
    in.draft = c.draft();
    in.files = c.files();
    in.error = c.error();
    in.rules = c.rules();
    in.addable = c.addable();
    in.confirm = c.confirm();
    in.hasMore = c.hasMore();
    in.loadingOlder = c.loadingOlder();
    in.myID = c.myID().value_or(QString());
    in.people = c.people();
    // A teammate's row without a speaker is named from the organisation's people.
    for (const Message &m : std::as_const(in.rows)) {
        if (!m.speaker && roomrules::isTeammate(m, in.myID)) {
            m_conversation->askPeople();
            break;
        }
    }
    if (Session *s = c.session())
        in.working = s->board()->workingBots();
    const std::optional<int> caret = m_conversation->takeRestoredCaret();
    m_layout->setInputs(in);
    if (caret)
        m_layout->composer()->setCaret(*caret);
}
