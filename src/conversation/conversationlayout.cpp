#include "conversation/conversationlayout.h"

#include "composer/maccomposer.h"
#include "conversation/decorations.h"
#include "conversation/headercapsule.h"

#include <QEvent>
#include <QPlainTextEdit>

ConversationLayout::ConversationLayout(ImageService *images,
                                       const std::function<HeaderCapsule *(QWidget *)> &makeHeader, QWidget *parent)
    : QWidget(parent), m_list(new MessageList(images, this)), m_topFade(new ListEdgeFade(true, this)),
      m_bottomFade(new ListEdgeFade(false, this)), m_header(makeHeader(this)), m_bar(new QWidget(this)),
      m_mentions(new MentionList(m_bar)), m_composer(new MacComposer(images, m_bar)), m_frames([this] {
          if (m_sync)
              m_sync();
      })
{
    m_bar->setObjectName(QStringLiteral("bottomBar"));
    m_mentions->hide();

    connect(m_composer, &MacComposer::draftEdited, this, [this](const QString &draft) {
        if (m_actions.onDraft)
            m_actions.onDraft(draft);
    });
    connect(m_composer, &MacComposer::filesEdited, this, [this](const QList<Attachment> &files) {
        if (m_actions.onFiles)
            m_actions.onFiles(files);
    });
    connect(m_composer->field(), &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (m_actions.onCaret)
            m_actions.onCaret(m_composer->caret());
    });
    // Return, Tab and the arrows reach the suggestions first while there are any.
    m_composer->interceptReturn = [this] { return acceptSuggestion(); };
    m_composer->keyHandler = [this](int key) {
        if (key == Qt::Key_Tab)
            return acceptSuggestion();
        if (key == Qt::Key_Down)
            return moveHighlight(1);
        if (key == Qt::Key_Up)
            return moveHighlight(-1);
        return false;
    };
    m_mentions->onClick = [this](int index) {
        m_pick = index;
        acceptSuggestion();
    };
    m_bar->installEventFilter(this);
}

ConversationLayout::~ConversationLayout()
{
    // The composer goes after this layout's callbacks: nothing it emits on its way reaches them.
    m_composer->field()->disconnect(this);
    m_composer->disconnect(this);
}

void ConversationLayout::setConversationActions(const Actions &actions, MessageList::Actions list)
{
    m_actions = actions;
    list.onLoadOlder = actions.onLoadOlder;
    list.onRestore = actions.onRestore;
    list.onDismiss = actions.onDismiss;
    m_list->setActions(list);
    m_composer->onSend = actions.onSend;
    m_composer->onError = actions.onError;
}

void ConversationLayout::applyListState(const Inputs &in)
{
    m_list->setMyID(in.myID);
    m_list->setLoadingOlder(in.loadingOlder);
    m_list->setHasMore(in.hasMore);
}

void ConversationLayout::applyComposer(const Inputs &in)
{
    m_composer->setName(in.name);
    m_composer->setDraft(in.draft);
    m_composer->setFiles(in.files);
    m_composer->setError(in.error);
}

bool ConversationLayout::moveHighlight(int step)
{
    const int count = suggestionCount();
    if (count == 0)
        return false;
    m_pick = ((m_pick + step) % count + count) % count;
    showSuggestions();
    return true;
}

void ConversationLayout::refreshSuggestions(bool changed)
{
    if (changed)
        m_pick = 0;
    m_mentions->setVisible(suggestionCount() > 0);
    showSuggestions();
}

int ConversationLayout::barWidth() const
{
    return std::max(120, std::min(barMaxWidth, width() - 2 * barPadding));
}

int ConversationLayout::mentionWidth() const
{
    return std::min(MentionList::maxWidth, std::max(160, m_mentions->sizeHint().width()));
}

QSize ConversationLayout::placeListAndHeader()
{
    m_list->setGeometry(rect());
    const QSize hs = m_header->sizeHint();
    m_header->setGeometry((width() - hs.width()) / 2, headerTop, hs.width(), hs.height());
    return hs;
}

void ConversationLayout::placeFades(int topInset, int barTop)
{
    const int w = width();
    const int h = height();
    m_topFade->setGeometry(0, 0, w, topInset + 4);
    m_bottomFade->setGeometry(0, barTop - 20, w, h - barTop + 20);
    m_list->setInsets(topInset, h - barTop + 8);
    m_topFade->raise();
    m_bottomFade->raise();
    m_header->raise();
}

int ConversationLayout::Stack::heightOf(QWidget *part, int partWidth)
{
    return part->hasHeightForWidth() ? part->heightForWidth(partWidth) : part->sizeHint().height();
}

void ConversationLayout::Stack::place(QWidget *part, int partWidth, int x, std::optional<int> partHeight)
{
    const int ph = partHeight.value_or(heightOf(part, partWidth));
    if (height > 0)
        height += spacing;
    parts.append({part, QRect(x, height, partWidth, ph)});
    height += ph;
}

void ConversationLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool ConversationLayout::eventFilter(QObject *watched, QEvent *event)
{
    // A part of the bottom bar asked for another size (a longer draft, a new card).
    if (watched == m_bar && event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::eventFilter(watched, event);
}
