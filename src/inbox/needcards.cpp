#include "inbox/needcards.h"

#include "inbox/inboxstore.h"
#include "inbox/needdecision.h"
#include "platform/boundtask.h"
#include "session/session.h"
#include "ui/buttontext.h"
#include "ui/flowlayout.h"
#include "ui/focusring.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace needcards {

namespace {

// Which colour a label follows across theme switches.
enum class Tone { ink, muted, danger };
const char *const toneProperty = "needTone";

void setTone(QWidget *w, Tone tone)
{
    w->setProperty(toneProperty, int(tone));
}

QColor toneColor(Tone tone)
{
    switch (tone) {
    case Tone::muted:
        return Theme::muted();
    case Tone::danger:
        return Theme::danger();
    case Tone::ink:
        break;
    }
    return Theme::ink();
}

QLabel *plainLabel(const QString &text, const QFont &font, Tone tone, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    label->setText(text);
    label->setAccessibleName(text);
    setTone(label, tone);
    return label;
}

QFont monoFont(ui::TextStyle style)
{
    return Theme::mono(ui::font(style).pixelSize());
}

// A row of capsule buttons: each keeps room around it for its ring, so they stand 8 apart.
constexpr int capsuleSpacing = 8 - 2 * ui::ringOutset;

} // namespace

// Selectable plain text that wraps anywhere when it must, so a long token (a URL, a JSON value)
// never widens the card.
class WrappedText : public QTextEdit {
public:
    WrappedText(const QString &text, const QFont &font, QWidget *parent = nullptr) : QTextEdit(parent)
    {
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFocusPolicy(Qt::ClickFocus);
        setFont(font);
        document()->setDocumentMargin(0);
        setPlainText(text);
        setAccessibleName(text);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setTone(this, Tone::ink);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        QTextDocument doc;
        doc.setDefaultFont(font());
        doc.setDocumentMargin(0);
        QTextOption option = doc.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc.setDefaultTextOption(option);
        doc.setPlainText(toPlainText());
        doc.setTextWidth(std::max(1, width));
        return std::max(QFontMetrics(font()).height(), int(std::ceil(doc.size().height())));
    }
    QSize sizeHint() const override { return {200, heightForWidth(width() > 0 ? width() : 200)}; }
    QSize minimumSizeHint() const override { return {40, QFontMetrics(font()).height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QTextEdit::resizeEvent(event);
        if (heightForWidth(width()) != height())
            updateGeometry();
    }
};

// A capsule button: glass, prominent (filled in the accent) or a plain link. A capsule's focus
// ring lies around it, in the room it keeps for it; a link's around its text.
class NeedButton : public QAbstractButton {
public:
    enum class Look { glass, prominent, link };

    NeedButton(const QString &text, Look look, bool destructive = false, QWidget *parent = nullptr)
        : QAbstractButton(parent), m_look(look), m_destructive(destructive)
    {
        // A choice is the bot's text: shown as it stands, never an Alt shortcut.
        ui::setLiteralText(this, text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        FocusRing::attach(this);
        setFont(look == Look::link        ? ui::font(ui::TextStyle::footnote)
                : look == Look::prominent ? ui::font(ui::TextStyle::callout, QFont::DemiBold)
                                          : ui::font(ui::TextStyle::callout, QFont::Medium));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(font());
        const int pad = m_look == Look::link ? 2 : 14;
        const int ring = m_look == Look::link ? 0 : 2 * ui::ringOutset;
        // Rounded up with a pixel to spare, so the text is never elided at its own size.
        return {int(std::ceil(fm.horizontalAdvance(text()))) + 2 + 2 * pad + ring,
                int(std::ceil(fm.height())) + (m_look == Look::link ? 4 : 12) + ring};
    }
    QSize minimumSizeHint() const override
    {
        const QSize s = sizeHint();
        return {std::min(s.width(), 64), s.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(0.45);
        const bool capsule = m_look != Look::link;
        const QRectF area = capsule ? ui::fillRect(this) : QRectF(rect());
        const QRectF r = area.adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
        QColor textColor = m_destructive ? Theme::danger() : Theme::ink();
        switch (m_look) {
        case Look::glass:
            ui::paintGlass(p, shape, ui::GlassLook::bar(m_hover && isEnabled()));
            break;
        case Look::prominent: {
            QColor fill = Theme::accent();
            if (m_hover && isEnabled())
                fill = fill.lighter(108);
            if (isDown())
                fill = fill.darker(110);
            p.fillPath(shape, fill);
            // The sign-in's prominent buttons write on the accent the same way.
            textColor = Theme::side() == Theme::Side::Dark ? QColor(19, 18, 17) : QColor(Qt::white);
            break;
        }
        case Look::link:
            textColor = Theme::accent();
            break;
        }
        QFont f = font();
        // The ring marks the focus; the line under a link, the pointer.
        if (m_look == Look::link && m_hover && isEnabled())
            f.setUnderline(true);
        p.setFont(f);
        p.setPen(textColor);
        const int pad = m_look == Look::link ? 2 : 14;
        const QRect textRect = area.toRect().adjusted(pad, 0, -pad, 0);
        p.drawText(textRect, Qt::AlignCenter, QFontMetrics(f).elidedText(text(), Qt::ElideRight, textRect.width()));
        p.setOpacity(1);
        if (capsule)
            ui::paintFocusRingAround(p, this, area, area.height() / 2);
        else
            ui::paintFocusRing(p, this, QRectF(rect()), 4);
    }
    void enterEvent(QEnterEvent *event) override
    {
        m_hover = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        m_hover = false;
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    Look m_look;
    bool m_destructive;
    bool m_hover = false;
};

// The heading's symbol: a speech bubble with a question mark, or a raised hand.
class NeedIcon : public QWidget {
public:
    NeedIcon(bool question, QWidget *parent) : QWidget(parent), m_question(question)
    {
        setFixedSize(16, 16);
        setAccessibleName(question ? QStringLiteral("Question") : QStringLiteral("Tool request"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = Theme::muted();
        QPen pen(c, 1.3);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (m_question) {
            QPainterPath bubble;
            bubble.addRoundedRect(QRectF(1.5, 2, 13, 10), 4, 4);
            QPainterPath tail;
            tail.moveTo(4.5, 11.5);
            tail.lineTo(3.5, 15);
            tail.lineTo(8, 11.8);
            p.drawPath(bubble.united(tail));
            QFont f = font();
            f.setPixelSize(9);
            f.setBold(true);
            p.setFont(f);
            p.drawText(QRectF(1.5, 2, 13, 10), Qt::AlignCenter, QStringLiteral("?"));
        } else {
            // Four fingers over a palm, the thumb to the side.
            for (int i = 0; i < 4; ++i) {
                const qreal x = 5 + i * 2.4;
                const qreal top = i == 0 || i == 3 ? 3.5 : 2;
                p.drawLine(QPointF(x, top), QPointF(x, 8));
            }
            QPainterPath palm;
            palm.moveTo(4, 8);
            palm.lineTo(4, 11);
            palm.cubicTo(4, 13.5, 6, 15, 8.5, 15);
            palm.cubicTo(11, 15, 12.6, 13.5, 12.6, 11);
            palm.lineTo(12.6, 8);
            p.drawPath(palm);
            p.drawLine(QPointF(4, 10.5), QPointF(2.2, 8.2));
        }
    }

private:
    bool m_question;
};

// The button that shows or hides the arguments: a chevron, then the summary line or "Arguments".
class DisclosureButton : public QAbstractButton {
public:
    DisclosureButton(const QString &summary, QWidget *parent) : QAbstractButton(parent), m_summary(summary)
    {
        setObjectName(QStringLiteral("argumentsToggle"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        FocusRing::attach(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setExpanded(false);
    }

    void setExpanded(bool expanded)
    {
        m_expanded = expanded;
        setAccessibleName(expanded ? QStringLiteral("Hide arguments") : QStringLiteral("Show arguments"));
        setText(expanded ? QStringLiteral("Arguments") : m_summary);
        update();
    }
    bool isExpanded() const { return m_expanded; }
    const QString &summary() const { return m_summary; }

    QSize sizeHint() const override
    {
        const QFontMetrics caption(ui::font(ui::TextStyle::caption));
        const QFontMetrics mono(monoFont(ui::TextStyle::caption));
        const int textWidth = m_expanded ? caption.horizontalAdvance(text()) : mono.horizontalAdvance(m_summary);
        return {std::min(12 + 6 + textWidth + 2, 480), std::max(caption.height(), mono.height()) + 4};
    }
    QSize minimumSizeHint() const override { return {60, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = Theme::muted();
        // The chevron, turned a quarter while open.
        const QPointF centre(6, height() / 2.0);
        p.save();
        p.translate(centre);
        p.rotate(m_expanded ? 90 : 0);
        QPen pen(c, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        const QPointF pts[3] = {{-1.8, -3.6}, {1.8, 0}, {-1.8, 3.6}};
        p.drawPolyline(pts, 3);
        p.restore();
        const QFont f = m_expanded ? ui::font(ui::TextStyle::caption) : monoFont(ui::TextStyle::caption);
        p.setFont(f);
        p.setPen(c);
        const QRect textRect = rect().adjusted(18, 0, 0, 0);
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(f).elidedText(text(), Qt::ElideRight, textRect.width()));
        ui::paintFocusRing(p, this, QRectF(rect()), 4);
    }

private:
    QString m_summary;
    bool m_expanded = false;
};

class ArgumentsView : public QWidget {
public:
    ArgumentsView(const JSON &need, bool expanded, std::function<void(bool)> onToggle, QWidget *parent = nullptr)
        : QWidget(parent), m_onToggle(std::move(onToggle))
    {
        setObjectName(QStringLiteral("arguments"));
        const QList<NeedArgument> pairs = MacNeedCard::argumentPairs(need);
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(6);
        m_toggle = new DisclosureButton(MacNeedCard::summaryLine(pairs), this);
        box->addWidget(m_toggle);

        m_rows = new QWidget(this);
        m_rows->setObjectName(QStringLiteral("argumentRows"));
        auto *rows = new QVBoxLayout(m_rows);
        rows->setContentsMargins(18, 0, 0, 0);
        rows->setSpacing(8);
        for (const NeedArgument &pair : pairs) {
            auto *row = new QVBoxLayout;
            row->setSpacing(2);
            row->setContentsMargins(0, 0, 0, 0);
            if (!pair.key.isEmpty()) {
                QLabel *key = plainLabel(pair.key, monoFont(ui::TextStyle::caption), Tone::muted);
                key->setObjectName(QStringLiteral("argumentKey"));
                row->addWidget(key);
            }
            auto *value = new WrappedText(pair.value, monoFont(ui::TextStyle::callout));
            value->setObjectName(QStringLiteral("argumentValue"));
            row->addWidget(value);
            rows->addLayout(row);
        }
        if (MacNeedCard::showsRedactedNote(need)) {
            QLabel *note = plainLabel(MacNeedCard::redactedNote, ui::font(ui::TextStyle::caption), Tone::muted);
            note->setObjectName(QStringLiteral("redactedNote"));
            rows->addWidget(note);
        }
        box->addWidget(m_rows);

        connect(m_toggle, &QAbstractButton::clicked, this, [this] {
            setExpanded(!m_toggle->isExpanded());
            if (m_onToggle)
                m_onToggle(m_toggle->isExpanded());
        });
        setExpanded(expanded);
    }

    void setExpanded(bool expanded)
    {
        m_toggle->setExpanded(expanded);
        m_rows->setVisible(expanded);
    }
    bool isExpanded() const { return m_toggle->isExpanded(); }
    QAbstractButton *toggle() const { return m_toggle; }
    QString summary() const { return m_toggle->summary(); }
    QWidget *rows() const { return m_rows; }

private:
    std::function<void(bool)> m_onToggle;
    DisclosureButton *m_toggle;
    QWidget *m_rows;
};

// The answer field on a glass capsule.
class FieldCapsule : public QWidget {
public:
    explicit FieldCapsule(QLineEdit *field, QWidget *parent = nullptr) : QWidget(parent)
    {
        auto *box = new QHBoxLayout(this);
        box->setContentsMargins(12, 7, 12, 7);
        box->addWidget(field);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(0.6);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
        ui::paintGlass(p, shape, ui::GlassLook::bar());
    }
};

} // namespace needcards

using namespace needcards;

// ---- Reading a need -------------------------------------------------------------------------------

std::optional<QString> MacNeedCard::stringValue(const JSON &need, const QString &key)
{
    const std::optional<JSON> v = need.subscript(key);
    if (!v || !v->isString())
        return std::nullopt;
    return v->toString();
}

QString MacNeedCard::botName(const JSON &need)
{
    if (auto name = stringValue(need, QStringLiteral("bot_name")))
        return *name;
    if (const std::optional<JSON> bot = need.subscript(QStringLiteral("bot")); bot && bot->isObject())
        if (auto name = stringValue(*bot, QStringLiteral("name")))
            return *name;
    return QStringLiteral("A bot");
}

QString MacNeedCard::headingRest(const QString &type, const JSON &need)
{
    if (type == question)
        return QStringLiteral(" asks");
    const QString tool = stringValue(need, QStringLiteral("tool")).value_or(QString());
    if (tool == u"update_instructions")
        return QStringLiteral(" wants to update its instructions");
    std::optional<QString> connector = stringValue(need, QStringLiteral("connector_name"));
    if (!connector)
        connector = stringValue(need, QStringLiteral("connector"));
    QString out = QStringLiteral(" wants to use ");
    if (connector)
        out += *connector + QStringLiteral(" \u203A ");
    return out + tool;
}

QString MacNeedCard::headingText(const QString &type, const JSON &need)
{
    return botName(need) + headingRest(type, need);
}

QList<NeedArgument> MacNeedCard::argumentPairs(const JSON &need)
{
    const std::optional<JSON> args = need.subscript(QStringLiteral("args"));
    if (!args || args->isNull())
        return {};
    if (!args->isObject())
        return {{QString(), args->text()}};
    const QJsonObject object = args->toObject();
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    QList<NeedArgument> out;
    for (const QString &key : std::as_const(keys))
        out.append({key, JSON(object.value(key)).text()});
    return out;
}

QString MacNeedCard::summaryLine(const QList<NeedArgument> &pairs)
{
    QStringList parts;
    for (const NeedArgument &pair : pairs)
        parts << (pair.key.isEmpty() ? pair.value : pair.key + QStringLiteral(": ") + pair.value);
    return parts.join(QStringLiteral("  "));
}

bool MacNeedCard::showsRedactedNote(const JSON &need)
{
    const std::optional<JSON> args = need.subscript(QStringLiteral("args"));
    return args && args->text().contains(QStringLiteral("[redacted]"));
}

QString MacNeedCard::waitingLine(const JSON &need)
{
    return stringValue(need, QStringLiteral("requested_for")) ? QStringLiteral("Waiting for a teammate to decide.")
                                                              : QStringLiteral("Waiting for an admin to decide.");
}

QStringList MacNeedCard::choices(const JSON &need)
{
    const std::optional<JSON> options = need.subscript(QStringLiteral("options"));
    QStringList out;
    if (!options || !options->isArray())
        return out;
    for (const QJsonValue &v : options->toArray())
        if (v.isString())
            out << v.toString();
    return out;
}

bool MacNeedCard::offersFreeText(const JSON &need)
{
    const std::optional<JSON> v = need.subscript(QStringLiteral("allow_free_text"));
    return !(v && v->isBool() && !v->toBool());
}

bool MacNeedCard::isOpenChat(const JSON &need)
{
    const std::optional<JSON> v = need.subscript(QStringLiteral("open_chat"));
    return v && v->isBool() && v->toBool();
}

QString MacNeedCard::openChatWarning(const JSON &need)
{
    return QStringLiteral("This is an open chat: everyone who can use ") + botName(need)
           + QStringLiteral(" can read the result. It asks every time.");
}

// ---- The card ---------------------------------------------------------------------------------------

MacNeedCard::MacNeedCard(Session *session, const QString &type, const JSON &need, bool canDecide, QWidget *parent)
    : QWidget(parent), m_session(session), m_type(type), m_need(need), m_canDecide(canDecide)
{
    setObjectName(QStringLiteral("card-") + type);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(14, 14, 14, 14);
    box->setSpacing(0);
    connect(Theme::instance(), &Theme::sideChanged, this, &MacNeedCard::recolour);
    rebuild();
}

MacNeedCard::~MacNeedCard() = default;

MacNeedCard::Shown MacNeedCard::shownOf(const QString &type, const JSON &need, bool canDecide)
{
    Shown shown;
    shown.bot = botName(need);
    shown.headingRest = headingRest(type, need);
    shown.canDecide = canDecide;
    if (!canDecide)
        shown.waiting = waitingLine(need);
    if (type == question) {
        shown.question = stringValue(need, QStringLiteral("question")).value_or(QString());
        if (canDecide) {
            shown.choices = choices(need);
            shown.freeText = offersFreeText(need);
        }
        return shown;
    }
    shown.arguments = argumentPairs(need);
    shown.redacted = showsRedactedNote(need);
    if (canDecide) {
        shown.tool = stringValue(need, QStringLiteral("tool")).value_or(QString());
        shown.openChat = isOpenChat(need);
        if (shown.openChat)
            shown.openChatWarning = openChatWarning(need);
    }
    return shown;
}

void MacNeedCard::setNeed(const JSON &need, bool canDecide)
{
    const bool redraw = shownOf(m_type, need, canDecide) != shownOf(m_type, m_need, m_canDecide);
    // Kept even when nothing shown differs: the decisions read the need as it stands now.
    m_need = need;
    m_canDecide = canDecide;
    if (redraw)
        rebuild();
}

void MacNeedCard::rebuild()
{
    // Where the user was in the card: the answer's cursor and selection, or the control that had
    // the focus. The window's focus widget counts even while another window is active.
    QWidget *focused = window() ? window()->focusWidget() : nullptr;
    if (focused && !(m_content && m_content->isAncestorOf(focused)))
        focused = nullptr;
    const bool fieldFocused = focused && focused == m_field;
    const QString focusedButton = focused && !fieldFocused && qobject_cast<QAbstractButton *>(focused)
                                      ? static_cast<QAbstractButton *>(focused)->text()
                                      : QString();
    const int cursor = m_field ? m_field->cursorPosition() : -1;
    const int selectionStart = m_field ? m_field->selectionStart() : -1;
    const int selectionLength = m_field ? m_field->selectionLength() : 0;
    // The focus waits on the card itself while its parts are made anew, so it never wanders
    // to a neighbour (the composer) on the way.
    if (focused)
        setFocus(Qt::OtherFocusReason);
    delete m_content;
    m_questionText = nullptr;
    m_arguments = nullptr;
    m_actions = nullptr;
    m_waiting = nullptr;
    m_field = nullptr;
    m_send = nullptr;

    m_content = new QWidget(this);
    auto *box = new QVBoxLayout(m_content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);

    // 1. Who asks for what.
    auto *head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(6);
    m_icon = new NeedIcon(isQuestion(), m_content);
    head->addWidget(m_icon, 0, Qt::AlignTop);
    m_heading = new QLabel(m_content);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_heading->setTextFormat(Qt::RichText);
    m_heading->setWordWrap(true);
    m_heading->setFont(ui::font(ui::TextStyle::callout));
    // Our own markup around the service's texts, which are escaped.
    m_heading->setText(QStringLiteral("<span style=\"white-space:pre-wrap\"><b>%1</b>%2</span>")
                           .arg(botName(m_need).toHtmlEscaped(), headingRest(m_type, m_need).toHtmlEscaped()));
    m_heading->setAccessibleName(headingText(m_type, m_need));
    setTone(m_heading, Tone::ink);
    head->addWidget(m_heading, 1);
    box->addLayout(head);
    setAccessibleName(headingText(m_type, m_need));

    // 2. The question, or the call's arguments.
    if (isQuestion()) {
        auto *text = new WrappedText(stringValue(m_need, QStringLiteral("question")).value_or(QString()),
                                     ui::font(ui::TextStyle::body), m_content);
        text->setObjectName(QStringLiteral("questionText"));
        m_questionText = text;
        box->addWidget(text);
    } else if (!argumentPairs(m_need).isEmpty()) {
        m_arguments = new ArgumentsView(
            m_need, m_showArgs, [this](bool shown) { m_showArgs = shown; }, m_content);
        box->addWidget(m_arguments);
    }

    // 3. The controls, or who has to decide.
    if (m_canDecide) {
        m_actions = buildActions();
        box->addWidget(m_actions);
    } else {
        m_waiting = plainLabel(waitingLine(m_need), ui::font(ui::TextStyle::footnote), Tone::muted, m_content);
        m_waiting->setObjectName(QStringLiteral("waiting"));
        box->addWidget(m_waiting);
    }

    // 4. The last failure.
    m_problemLabel = plainLabel(m_problem.value_or(QString()), ui::font(ui::TextStyle::footnote), Tone::danger,
                                m_content);
    m_problemLabel->setObjectName(QStringLiteral("problem"));
    m_problemLabel->setVisible(m_problem.has_value());
    box->addWidget(m_problemLabel);

    layout()->addWidget(m_content);
    setEnabled(!m_busy);
    recolour();
    if (m_field && cursor >= 0) {
        if (selectionLength > 0)
            m_field->setSelection(selectionStart, selectionLength);
        else
            m_field->setCursorPosition(cursor);
    }
    if (fieldFocused && m_field)
        m_field->setFocus(Qt::OtherFocusReason);
    else if (QAbstractButton *b = focused && !focusedButton.isNull() ? button(focusedButton) : nullptr)
        b->setFocus(Qt::OtherFocusReason);
}

QWidget *MacNeedCard::buildActions()
{
    auto *area = new QWidget(m_content);
    area->setObjectName(QStringLiteral("actions"));
    const auto buttonRow = [](int spacing) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(spacing);
        return row;
    };

    if (isQuestion()) {
        auto *box = new QVBoxLayout(area);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        const QStringList options = choices(m_need);
        if (!options.isEmpty()) {
            // Each choice keeps its width; those that do not fit go to the next row.
            auto *choicesBox = new QWidget(area);
            choicesBox->setObjectName(QStringLiteral("choices"));
            auto *flow = new ui::FlowLayout(choicesBox, capsuleSpacing, capsuleSpacing);
            for (const QString &choice : options) {
                auto *b = new NeedButton(choice, NeedButton::Look::glass, false, choicesBox);
                b->setObjectName(QStringLiteral("choice"));
                connect(b, &QAbstractButton::clicked, this, [this, choice] { sendAnswer(choice); });
                flow->addWidget(b);
            }
            box->addWidget(choicesBox);
        }
        if (options.isEmpty() || offersFreeText(m_need))
            box->addWidget(buildAnswerRow(!options.isEmpty()));
        QHBoxLayout *row = buttonRow(0);
        auto *dismissButton = new NeedButton(QStringLiteral("Dismiss"), NeedButton::Look::link, false, area);
        dismissButton->setObjectName(QStringLiteral("dismiss"));
        connect(dismissButton, &QAbstractButton::clicked, this, [this] { dismiss(); });
        row->addWidget(dismissButton);
        row->addStretch(1);
        box->addLayout(row);
        return area;
    }

    const auto decisionButton = [this, area](const QString &text, const char *name, NeedButton::Look look,
                                             const QString &decision, bool destructive = false) {
        auto *b = new NeedButton(text, look, destructive, area);
        b->setObjectName(QLatin1String(name));
        connect(b, &QAbstractButton::clicked, this, [this, decision] { decide(decision); });
        return b;
    };

    if (stringValue(m_need, QStringLiteral("tool")) == QStringLiteral("update_instructions")) {
        QHBoxLayout *row = buttonRow(capsuleSpacing);
        area->setLayout(row);
        row->addWidget(
            decisionButton(QStringLiteral("Save"), "save", NeedButton::Look::prominent, QStringLiteral("allow")));
        row->addWidget(
            decisionButton(QStringLiteral("Cancel"), "cancel", NeedButton::Look::glass, QStringLiteral("deny")));
        row->addStretch(1);
        return area;
    }

    auto *box = new QVBoxLayout(area);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    QHBoxLayout *row = buttonRow(capsuleSpacing);
    const bool openChat = isOpenChat(m_need);
    row->addWidget(
        decisionButton(QStringLiteral("Allow"), "allow", NeedButton::Look::prominent, QStringLiteral("allow")));
    if (!openChat)
        row->addWidget(decisionButton(QStringLiteral("Always allow"), "always", NeedButton::Look::glass,
                                      QStringLiteral("always")));
    row->addWidget(
        decisionButton(QStringLiteral("Deny"), "deny", NeedButton::Look::glass, QStringLiteral("deny"), true));
    row->addStretch(1);
    box->addLayout(row);
    QLabel *help = plainLabel(openChat ? openChatWarning(m_need) : alwaysAllowHelp, ui::font(ui::TextStyle::caption),
                              Tone::muted, area);
    help->setObjectName(QStringLiteral("help"));
    box->addWidget(help);
    return area;
}

QWidget *MacNeedCard::buildAnswerRow(bool hasChoices)
{
    auto *rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("answerRow"));
    auto *row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    // Send keeps room around it for its ring.
    row->setSpacing(8 - ui::ringOutset);

    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("answer"));
    m_field->setFrame(false);
    m_field->setFont(ui::font(ui::TextStyle::body));
    m_field->setPlaceholderText(hasChoices ? QStringLiteral("Or type an answer") : QStringLiteral("Type an answer"));
    m_field->setAccessibleName(m_field->placeholderText());
    m_field->setText(m_answer);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) { setAnswer(text); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { sendAnswer(m_answer); });
    row->addWidget(new FieldCapsule(m_field), 1);

    m_send = new NeedButton(QStringLiteral("Send"), NeedButton::Look::prominent);
    m_send->setObjectName(QStringLiteral("send"));
    connect(m_send, &QAbstractButton::clicked, this, [this] { sendAnswer(m_answer); });
    row->addWidget(m_send);
    updateSend();
    return rowWidget;
}

void MacNeedCard::setAnswer(const QString &text)
{
    const QString kept = InboxStore::cut(text, answerLimit);
    m_answer = kept;
    if (m_field && m_field->text() != kept) {
        // The cut lands the cursor at the end of what is kept.
        m_field->setText(kept);
    }
    updateSend();
}

void MacNeedCard::updateSend()
{
    if (m_send)
        m_send->setEnabled(!m_answer.trimmed().isEmpty());
}

void MacNeedCard::setShowArguments(bool show)
{
    m_showArgs = show;
    if (m_arguments)
        m_arguments->setExpanded(show);
}

QWidget *MacNeedCard::arguments() const
{
    return m_arguments;
}

QAbstractButton *MacNeedCard::button(const QString &text) const
{
    for (QAbstractButton *b : buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

QList<QAbstractButton *> MacNeedCard::buttons() const
{
    return m_actions ? m_actions->findChildren<QAbstractButton *>() : QList<QAbstractButton *>();
}

void MacNeedCard::recolour()
{
    const auto apply = [](QWidget *w) {
        const QVariant tone = w->property(toneProperty);
        if (!tone.isValid())
            return;
        QPalette p = w->palette();
        const QColor c = toneColor(Tone(tone.toInt()));
        p.setColor(QPalette::WindowText, c);
        p.setColor(QPalette::Text, c);
        p.setColor(QPalette::Base, Qt::transparent);
        w->setPalette(p);
    };
    for (QWidget *w : findChildren<QWidget *>())
        apply(w);
    if (m_field) {
        QPalette p = m_field->palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, Theme::ink());
        p.setColor(QPalette::PlaceholderText, Theme::muted());
        m_field->setPalette(p);
    }
    update();
}

void MacNeedCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    ui::paintGlass(p, shape, ui::GlassLook::bar());
}

void MacNeedCard::fadeIn()
{
    if (Motion::instance()->reduceMotion())
        return;
    const double start = Ticker::instance()->now();
    ui::setFade(this, 0);
    Ticker::instance()->subscribe(this, 60, [this, start](double now) {
        static const Spring spring(0.5, 1.0);
        const double t = now - start;
        const double v = spring.value(t);
        if (t >= spring.settlingDuration(0.01) || v >= 0.995) {
            ui::setFade(this, 1);
            Ticker::instance()->unsubscribe(this);
            return;
        }
        ui::setFade(this, std::clamp(v, 0.0, 1.0));
    });
}

// ---- Decisions ----------------------------------------------------------------------------------------

void MacNeedCard::sendAnswer(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    perform(NeedDecision::answer(m_need.itemID(), trimmed));
}

void MacNeedCard::dismiss()
{
    perform(NeedDecision::dismissal(m_need.itemID()));
}

void MacNeedCard::decide(const QString &decision)
{
    perform(NeedDecision::tool(m_need.itemID(), decision));
}

void MacNeedCard::perform(const NeedDecision &decision)
{
    if (m_busy)
        return;
    // Without an id that names the need there is nothing to address: no request, no change.
    if (!decision.path() || !m_session)
        return;
    setBusy(true);
    setProblem(std::nullopt);
    request(m_session, decision, this);
}

BoundTask MacNeedCard::request(Session *session, NeedDecision decision, QPointer<MacNeedCard> card)
{
    const auto posted = [card](const std::optional<Error> &error) {
        // 404 and 409: decided, answered or dismissed elsewhere, or gone; the reload tells.
        if (error && error->status() != 404 && error->status() != 409 && card)
            card->setProblem(error->description());
    };
    co_await decideNeed(session, std::move(decision), posted);
    if (card)
        card->setBusy(false);
}

void MacNeedCard::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    setEnabled(!busy);
    emit busyChanged(busy);
}

void MacNeedCard::setProblem(const std::optional<QString> &problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    if (m_problemLabel) {
        m_problemLabel->setText(problem.value_or(QString()));
        m_problemLabel->setAccessibleName(problem.value_or(QString()));
        m_problemLabel->setVisible(problem.has_value());
    }
    emit problemChanged();
}

// ---- The list --------------------------------------------------------------------------------------

MacThreadCards::MacThreadCards(Session *session, const std::optional<QString> &threadID, QWidget *parent)
    : QWidget(parent), m_session(session), m_thread(threadID), m_box(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("threadCards"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(10);
    if (m_session) {
        connect(m_session, &Session::needsChanged, this, &MacThreadCards::refresh);
        connect(m_session->account(), &Account::meChanged, this, &MacThreadCards::refresh);
    }
    refresh();
}

QList<MacThreadCards::Entry> MacThreadCards::cardList(const SessionNeeds &needs, const std::optional<QString> &threadID)
{
    QList<Entry> out;
    if (!threadID)
        return out;
    const auto take = [&](const QList<JSON> &items, const QString &kind) {
        for (const JSON &item : items) {
            if (!item.isObject())
                continue;
            const std::optional<JSON> thread = item.subscript(QStringLiteral("thread_id"));
            if (thread && thread->isString() && thread->toString() == *threadID)
                out.append({kind, item});
        }
    };
    take(needs.approvals, MacNeedCard::toolApproval);
    take(needs.questions, MacNeedCard::question);
    return out;
}

bool MacThreadCards::canDecide(const JSON &need, const std::optional<Me> &me, bool canApprove)
{
    if (const std::optional<QString> who = MacNeedCard::stringValue(need, QStringLiteral("requested_for")))
        return me && me->user && me->user->id == *who;
    return canApprove;
}

QSize MacThreadCards::sizeHint() const
{
    QSize s = QWidget::sizeHint();
    s.setWidth(std::max(s.width(), preferredWidth));
    return s;
}

QList<MacNeedCard *> MacThreadCards::cards() const
{
    QList<MacNeedCard *> out;
    for (const auto &[key, card] : m_cards)
        if (card)
            out.append(card.data());
    return out;
}

void MacThreadCards::refresh()
{
    const QList<Entry> list = m_session ? cardList(m_session->needs(), m_thread) : QList<Entry>();
    const std::optional<Me> me = m_session ? m_session->account()->me() : std::nullopt;
    const bool approve = m_session && m_session->canApprove();

    QList<std::pair<QString, QPointer<MacNeedCard>>> kept;
    QHash<QString, int> seen;
    QList<std::pair<QString, QPointer<MacNeedCard>>> old = m_cards;
    for (const Entry &entry : list) {
        const QString identity = entry.kind + QLatin1Char('\n') + entry.need.itemID();
        const QString key = identity + QLatin1Char('\n') + QString::number(seen[identity]++);
        const bool decide = canDecide(entry.need, me, approve);
        MacNeedCard *card = nullptr;
        for (qsizetype i = 0; i < old.size(); ++i) {
            if (old[i].first == key && old[i].second) {
                card = old[i].second.data();
                old.removeAt(i);
                break;
            }
        }
        if (card) {
            card->setNeed(entry.need, decide);
        } else {
            card = new MacNeedCard(m_session, entry.kind, entry.need, decide, this);
            // Cards that come while the list is shown fade in; the first ones are simply there.
            if (m_built)
                card->fadeIn();
        }
        kept.append({key, card});
    }
    // A card whose need is gone leaves; a request it started finishes without it.
    for (const auto &[key, card] : old) {
        if (!card)
            continue;
        m_box->removeWidget(card);
        card->hide();
        card->deleteLater();
    }
    for (int i = 0; i < kept.size(); ++i) {
        m_box->removeWidget(kept[i].second);
        m_box->insertWidget(i, kept[i].second);
    }
    m_cards = kept;
    m_built = true;
    showOrHide();
    updateGeometry();
}

void MacThreadCards::showOrHide()
{
    // Without a parent, showing would open a window of its own: the layout that takes the list
    // shows it, unless it was hidden for having nothing to show.
    if (m_cards.isEmpty())
        hide();
    else if (parentWidget())
        show();
}

void MacThreadCards::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange)
        showOrHide();
}
