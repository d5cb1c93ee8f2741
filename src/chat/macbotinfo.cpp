#include "chat/macbotinfo.h"

#include "client/endpoints.h"
#include "mascot/botcharacter.h"
#include "session/session.h"
#include "ui/appfont.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/scrollbar.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimeZone>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// Counts a load of the sheet while it runs; quiet when the sheet has gone.
class Counting {
public:
    Counting(int *counter, QObject *owner) : m_counter(counter), m_owner(owner) { ++*m_counter; }
    ~Counting()
    {
        if (m_owner)
            --*m_counter;
    }
    Counting(const Counting &) = delete;
    Counting &operator=(const Counting &) = delete;

private:
    int *m_counter;
    QPointer<QObject> m_owner;
};

std::optional<JSON> member(const std::optional<JSON> &object, const char *key)
{
    if (!object || !object->isObject())
        return std::nullopt;
    return object->subscript(QLatin1String(key));
}

std::optional<QString> stringMember(const std::optional<JSON> &object, const char *key)
{
    const auto v = member(object, key);
    if (v && v->isString())
        return v->toString();
    return std::nullopt;
}

// An optional sign and decimal digits, nothing else, within 64 bits.
std::optional<qint64> decimal(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = int(c - u'0');
        // Built towards the sign, so the lowest value fits too.
        if (__builtin_mul_overflow(value, 10, &value))
            return std::nullopt;
        if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))
            return std::nullopt;
    }
    return value;
}

QLabel *plainLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void setTextColor(QWidget *w, const QColor &color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    w->setPalette(p);
}

QColor grantedGreen()
{
    return Theme::side() == Theme::Side::Dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

// Which theme colour a text follows, so a change of theme recolours it in place.
enum class Tone { ink, muted, danger, granted };
const char *const toneProperty = "botInfoTone";

QColor toneColor(Tone tone)
{
    switch (tone) {
    case Tone::muted:
        return Theme::muted();
    case Tone::danger:
        return Theme::danger();
    case Tone::granted:
        return grantedGreen();
    case Tone::ink:
        break;
    }
    return Theme::ink();
}

void setTone(QWidget *w, Tone tone)
{
    w->setProperty(toneProperty, int(tone));
    setTextColor(w, toneColor(tone));
}

QLabel *mutedLabel(const QString &text, QWidget *parent = nullptr)
{
    QLabel *label = plainLabel(text, parent);
    setTone(label, Tone::muted);
    return label;
}

QLabel *selectableLabel(const QString &text, Tone tone)
{
    QLabel *label = plainLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
    setTone(label, tone);
    return label;
}

// A new text only when it differs: setting a label's text drops its selection.
void setLabelText(QLabel *label, const QString &text)
{
    if (label && label->text() != text)
        label->setText(text);
}

// Plain text that wraps, at a word boundary where it can and anywhere where it must, so a long
// value (an id, an address, a name without spaces) never runs past the sheet's edge.
class WrapLabel : public QLabel {
public:
    explicit WrapLabel(Qt::Alignment alignment, QWidget *parent = nullptr) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(alignment | Qt::AlignTop);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return std::max(fontMetrics().height(), laidOut(width).second); }
    QSize sizeHint() const override
    {
        // As wide as the text on one line; narrower, it wraps.
        const int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 4, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        const auto [lines, height] = laidOut(width());
        Q_UNUSED(height);
        const QFontMetricsF fm(font());
        qreal y = 0;
        for (const QString &line : lines) {
            const QRectF r(0, y, width(), fm.height());
            p.drawText(r, int((alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop), line);
            y += fm.lineSpacing();
        }
    }

private:
    std::pair<QStringList, int> laidOut(int width) const
    {
        QTextLayout layout(text(), font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            lines << text().mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        const QFontMetricsF fm(font());
        const int height = lines.isEmpty() ? 0
                                           : int(std::ceil(fm.lineSpacing() * qreal(lines.size() - 1) + fm.height()));
        return {lines, height};
    }
};

// A rounded box in the fill colour: a list row, or the tab picker's track.
class FilledBox : public QWidget {
public:
    explicit FilledBox(QWidget *parent = nullptr, qreal radius = 10) : QWidget(parent), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::fill());
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    qreal m_radius;
};

// The round glass Close button at the sheet's top-left.
class CloseButton : public QAbstractButton {
public:
    explicit CloseButton(QWidget *parent) : QAbstractButton(parent)
    {
        setAccessibleName(QStringLiteral("Close"));
        setToolTip(QStringLiteral("Close"));
        setFixedSize(36, 36);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        ui::paintGlass(p, circle, ui::GlassLook::bar(underMouse() || isDown()));
        ui::paintGlyph(p, ui::Glyph::close, QRectF(rect()).adjusted(11, 11, -11, -11), Theme::ink());
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
};

// One segment of the tab picker.
class Segment : public QAbstractButton {
public:
    Segment(const QString &text, QWidget *parent) : QAbstractButton(parent)
    {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        setAutoExclusive(true);
        setFocusPolicy(Qt::TabFocus);
        setFont(ui::font(ui::TextStyle::callout, QFont::Medium));
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 28, 26}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            p.setPen(QPen(Theme::hairline(), 1));
            p.setBrush(Theme::card());
            p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
        }
        p.setPen(isChecked() ? Theme::ink() : Theme::muted());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// An on/off switch that shows the stored state: a click asks for the other state and leaves the
// switch where it is until the stored state changes.
class RoutineSwitch : public QAbstractButton {
public:
    explicit RoutineSwitch(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setCheckable(true);
        setFixedSize(38, 22);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? Theme::accent() : Theme::hairline());
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const qreal d = track.height() - 4;
        const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
        p.setBrush(QColor(255, 255, 255));
        p.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
        p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    }
};

// A plug, standing in for the connector symbol.
QPixmap plugPixmap(const QColor &color, qreal dpr)
{
    QPixmap pm(QSize(16, 16) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(6, 2), QPointF(6, 5.5));
    p.drawLine(QPointF(10, 2), QPointF(10, 5.5));
    QPainterPath body;
    body.moveTo(3.5, 5.5);
    body.lineTo(12.5, 5.5);
    body.lineTo(12.5, 8);
    body.cubicTo(12.5, 10.5, 10.5, 11.5, 8, 11.5);
    body.cubicTo(5.5, 11.5, 3.5, 10.5, 3.5, 8);
    body.closeSubpath();
    p.drawPath(body);
    p.drawLine(QPointF(8, 11.5), QPointF(8, 14.5));
    return pm;
}

// A counter-clockwise arrow for the Reset button.
QIcon resetIcon(const QColor &color)
{
    QPixmap pm(32, 32);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF circle(3, 3, 10, 10);
    p.drawArc(circle, 100 * 16, 290 * 16);
    QPainterPath head;
    head.moveTo(3.2, 2.6);
    head.lineTo(6.4, 3.6);
    head.lineTo(4.6, 6.4);
    p.drawPath(head);
    return QIcon(pm);
}

// The locale's short time without seconds (Qt's short form of some locales, C among them, has them).
QString shortTime(const QLocale &locale, int hour, int minute)
{
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(seconds);
    return locale.toString(QTime(hour, minute), format);
}

QWidget *section(const QString &title, QVBoxLayout **inner)
{
    auto *w = new QWidget;
    auto *box = new QVBoxLayout(w);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    // Drawn in capitals; read out as written.
    QLabel *header = mutedLabel(title.toUpper());
    header->setFont(ui::font(ui::TextStyle::caption, QFont::Bold));
    header->setAccessibleName(title);
    box->addWidget(header);
    *inner = box;
    return w;
}

// The sheet as screen readers see it: its parts, less the purely decorative ones (the mascot,
// whose own interface has no role and is never shown to them), so nothing announces them.
class SheetAccessible : public QAccessibleWidget {
public:
    explicit SheetAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Dialog) {}

    int childCount() const override { return int(readable().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QAccessibleInterface *> children = readable();
        return index >= 0 && index < children.size() ? children.at(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return int(readable().indexOf(const_cast<QAccessibleInterface *>(child)));
    }

private:
    QList<QAccessibleInterface *> readable() const
    {
        QList<QAccessibleInterface *> out;
        for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
            QAccessibleInterface *c = QAccessibleWidget::child(i);
            if (c && !(c->role() == QAccessible::NoRole && c->state().invisible))
                out.append(c);
        }
        return out;
    }
};

QAccessibleInterface *sheetAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("MacBotInfo") && object && object->isWidgetType())
        return new SheetAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

QWidget *spinner()
{
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 8, 0, 8);
    auto *bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("loading"));
    bar->setAccessibleName(QStringLiteral("Loading"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    row->addStretch(1);
    row->addWidget(bar);
    row->addStretch(1);
    return holder;
}

} // namespace

// ---- The sheet ------------------------------------------------------------------------------------

MacBotInfo::MacBotInfo(Session *session, const Bot &bot, std::function<void()> onReset, QWidget *parent)
    : QDialog(parent), m_session(session), m_bot(bot), m_onReset(std::move(onReset))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(sheetAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("botInfo"));
    setWindowTitle(bot.name);
    setAccessibleName(QStringLiteral("Bot Info"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);
    setAutoFillBackground(true);

    auto *outer = new QVBoxLayout(this);
    // Inside the painted edge.
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    // Close bar. Escape closes the dialog too.
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(14, 14, 14, 14);
    auto *close = new CloseButton(this);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    bar->addWidget(close);
    bar->addStretch(1);
    outer->addLayout(bar);

    // Header.
    auto *header = new QVBoxLayout;
    header->setContentsMargins(24, 0, 24, 0);
    header->setSpacing(6);
    auto *mascot = new BotCharacter(bot.shape, bot.color, 96, 30, false, false, false, this);
    mascot->setObjectName(QStringLiteral("mascot"));
    mascot->setFocusPolicy(Qt::NoFocus);
    header->addWidget(mascot, 0, Qt::AlignHCenter);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    m_name = plainLabel(bot.name, this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setFont(appfont::content(22, QFont::DemiBold));
    nameRow->addStretch(1);
    nameRow->addWidget(m_name, 0, Qt::AlignVCenter);
    if (bot.visibility && *bot.visibility == QLatin1String("private"))
        nameRow->addWidget(new ui::PrivateBadge(this), 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    header->addLayout(nameRow);
    if (!bot.role.isEmpty()) {
        m_role = plainLabel(bot.role, this);
        m_role->setObjectName(QStringLiteral("role"));
        m_role->setFont(ui::font(ui::TextStyle::callout));
        m_role->setWordWrap(true);
        m_role->setAlignment(Qt::AlignHCenter);
        header->addWidget(m_role);
    }
    outer->addLayout(header);

    // Tab picker.
    auto *pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(0, 16, 0, 16);
    auto *picker = new FilledBox(this, 8);
    picker->setObjectName(QStringLiteral("tabs"));
    auto *segments = new QHBoxLayout(picker);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(0);
    const QStringList titles{QStringLiteral("Details"), QStringLiteral("Automations"), QStringLiteral("Memory")};
    for (int i = 0; i < titles.size(); ++i) {
        auto *segment = new Segment(titles.at(i), picker);
        segment->setChecked(i == m_tab);
        connect(segment, &QAbstractButton::clicked, this, [this, i] { setTab(i); });
        segments->addWidget(segment);
        m_tabs.append(segment);
    }
    pickerRow->addStretch(1);
    pickerRow->addWidget(picker);
    pickerRow->addStretch(1);
    outer->addLayout(pickerRow);

    // Content.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("content"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBar(new ScrollBar(m_scroll));
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll, 1);

    connect(Theme::instance(), &Theme::sideChanged, this, [this] {
        applyColors();
        recolour();
    });
    applyColors();
    syncContent();
}

MacBotInfo::~MacBotInfo() = default;

void MacBotInfo::applyColors()
{
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::background());
    p.setColor(QPalette::WindowText, Theme::ink());
    p.setColor(QPalette::Text, Theme::ink());
    p.setColor(QPalette::ButtonText, Theme::ink());
    setPalette(p);
    if (m_role)
        setTone(m_role, Tone::muted);
    update();
}

void MacBotInfo::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_loaded)
        return;
    m_loaded = true;
    loadProfile();
    loadRoutines();
    loadMemory();
}

void MacBotInfo::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        syncContent();
}

void MacBotInfo::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    // An edge, so the sheet stands apart from a window of the same colour behind it.
    QPainter p(this);
    p.setPen(QPen(Theme::hairline(), 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void MacBotInfo::setTab(int tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    const int shown = tab == 0 || tab == 1 ? tab : 2;
    for (int i = 0; i < m_tabs.size(); ++i)
        m_tabs.at(i)->setChecked(i == shown);
    m_scroll->verticalScrollBar()->setValue(0);
    changed();
}

void MacBotInfo::changed()
{
    syncContent();
    emit stateChanged();
}

void MacBotInfo::setResetting(bool on)
{
    if (on == m_resetting)
        return;
    m_resetting = on;
    if (on) {
        auto *box = new QMessageBox(this);
        box->setObjectName(QStringLiteral("resetConfirmation"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->setIcon(QMessageBox::Warning);
        box->setWindowTitle(resetTitle(m_bot.name));
        box->setTextFormat(Qt::PlainText);
        box->setText(resetTitle(m_bot.name));
        box->setInformativeText(resetMessage(m_bot.name));
        QPushButton *confirm = box->addButton(QStringLiteral("Reset"), QMessageBox::DestructiveRole);
        confirm->setObjectName(QStringLiteral("confirmReset"));
        QPushButton *cancel = box->addButton(QMessageBox::Cancel);
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        connect(confirm, &QAbstractButton::clicked, this, &MacBotInfo::reset);
        connect(box, &QDialog::finished, this, [this] {
            m_resetting = false;
            emit stateChanged();
        });
        m_confirmation = box;
        box->open();
    } else if (m_confirmation) {
        m_confirmation->close();
    }
    emit stateChanged();
}

QMessageBox *MacBotInfo::confirmation() const
{
    return m_confirmation.data();
}

// ---- Content ---------------------------------------------------------------------------------------

// The content is built once per tab and per shape of what it shows (loading, how many rows);
// every other change updates the widgets in place, so focus, selection and the scroll position
// stay where the user left them.

QString MacBotInfo::pageShape() const
{
    const int tab = m_tab == 0 || m_tab == 1 ? m_tab : 2;
    QString shape = QString::number(tab) + QLatin1Char(':');
    if (tab == 0) {
        if (!m_profile)
            return shape + (m_error ? QStringLiteral("failed") : QStringLiteral("loading"));
        const std::optional<JSON> list = member(m_profile, "connectors");
        const qsizetype connectors = list && list->isArray() ? list->toArray().size() : 0;
        const qsizetype facts = profileFacts(member(m_profile, "bot"), member(m_profile, "stats_7d"), m_models).size();
        return shape + QStringLiteral("%1 %2").arg(facts).arg(connectors);
    }
    const std::optional<QList<JSON>> &list = tab == 1 ? m_routines : m_memory;
    return shape + (list ? QString::number(list->size()) : QStringLiteral("loading"));
}

void MacBotInfo::syncContent()
{
    if (!m_content) {
        m_content = new QWidget;
        m_content->setObjectName(QStringLiteral("tabContent"));
        m_content->setAutoFillBackground(false);
        m_contentBox = new QVBoxLayout(m_content);
        m_contentBox->setContentsMargins(24, 0, 24, 24);
        m_contentBox->setSpacing(18);
        m_contentBox->addStretch(1);
        m_scroll->setWidget(m_content);
    }

    if (m_error) {
        if (!m_errorLine) {
            m_errorLine = plainLabel(QString(), m_content);
            m_errorLine->setObjectName(QStringLiteral("error"));
            m_errorLine->setWordWrap(true);
            setTone(m_errorLine, Tone::danger);
            m_contentBox->insertWidget(0, m_errorLine);
            m_errorLine->lower(); // first among the content's children, as on screen
        }
        setLabelText(m_errorLine, *m_error);
    } else if (m_errorLine) {
        delete m_errorLine.data();
    }

    const QString shape = pageShape();
    if (!m_page || shape != m_pageShape) {
        delete m_page.data();
        m_page = new QWidget(m_content);
        m_page->setObjectName(QStringLiteral("page"));
        auto *box = new QVBoxLayout(m_page);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(18);
        m_pageShape = shape;
        if (m_tab == 0)
            buildDetails(box);
        else if (m_tab == 1)
            buildAutomations(box);
        else
            buildMemory(box);
        m_contentBox->insertWidget(m_errorLine ? 1 : 0, m_page);
    }
    fillPage();
}

void MacBotInfo::buildDetails(QVBoxLayout *box)
{
    m_instructions = nullptr;
    m_facts.clear();
    m_connectors.clear();
    if (!m_profile) {
        if (!m_error)
            box->addWidget(spinner());
        return;
    }
    QVBoxLayout *inner = nullptr;
    box->addWidget(section(QStringLiteral("What I do"), &inner));
    m_instructions = selectableLabel(QString(), Tone::ink);
    m_instructions->setObjectName(QStringLiteral("instructions"));
    inner->addWidget(m_instructions);

    box->addWidget(section(QStringLiteral("About"), &inner));
    const qsizetype facts = profileFacts(member(m_profile, "bot"), member(m_profile, "stats_7d"), m_models).size();
    for (qsizetype i = 0; i < facts; ++i) {
        FactRow row;
        row.row = new QWidget;
        auto *h = new QHBoxLayout(row.row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        row.label = mutedLabel(QString());
        h->addWidget(row.label, 0, Qt::AlignTop);
        // A long value wraps under itself, right-aligned, instead of running off the edge.
        row.value = new WrapLabel(Qt::AlignRight);
        row.value->setObjectName(QStringLiteral("factValue"));
        h->addWidget(row.value, 1);
        inner->addWidget(row.row);
        m_facts.append(row);
    }

    box->addWidget(section(QStringLiteral("What I can use"), &inner));
    const std::optional<JSON> list = member(m_profile, "connectors");
    const qsizetype connectors = list && list->isArray() ? list->toArray().size() : 0;
    if (connectors == 0)
        inner->addWidget(mutedLabel(QStringLiteral("No connectors yet.")));
    for (qsizetype i = 0; i < connectors; ++i) {
        ConnectorRow row;
        row.row = new QWidget;
        row.row->setObjectName(QStringLiteral("connector"));
        auto *h = new QHBoxLayout(row.row);
        h->setContentsMargins(0, 0, 0, 0);
        auto *plug = new QLabel;
        plug->setObjectName(QStringLiteral("plug"));
        plug->setPixmap(plugPixmap(Theme::muted(), devicePixelRatioF()));
        h->addWidget(plug, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        row.name = new WrapLabel(Qt::AlignLeft);
        row.name->setObjectName(QStringLiteral("connectorName"));
        texts->addWidget(row.name);
        row.tools = new WrapLabel(Qt::AlignLeft);
        row.tools->setFont(ui::font(ui::TextStyle::caption));
        setTone(row.tools, Tone::muted);
        texts->addWidget(row.tools);
        h->addLayout(texts, 1);
        row.grant = plainLabel(QString());
        row.grant->setFont(ui::font(ui::TextStyle::caption));
        h->addWidget(row.grant, 0, Qt::AlignTop);
        inner->addWidget(row.row);
        m_connectors.append(row);
    }

    if (m_bot.isPrimary.value_or(false)) {
        auto *button = new QPushButton(resetIcon(Theme::danger()), QStringLiteral("Reset"));
        button->setObjectName(QStringLiteral("reset"));
        button->setAccessibleName(QStringLiteral("Reset"));
        setTone(button, Tone::danger);
        connect(button, &QAbstractButton::clicked, this, [this] { setResetting(true); });
        box->addWidget(button, 0, Qt::AlignLeft);
    }
}

void MacBotInfo::buildAutomations(QVBoxLayout *box)
{
    m_routineRows.clear();
    if (!m_routines) {
        box->addWidget(spinner());
        return;
    }
    if (m_routines->isEmpty()) {
        QLabel *empty = mutedLabel(automationsEmptyText(m_bot.name));
        empty->setWordWrap(true);
        box->addWidget(empty);
    }
    for (int i = 0; i < m_routines->size(); ++i) {
        RoutineRow row;
        auto *filled = new FilledBox;
        row.row = filled;
        filled->setObjectName(QStringLiteral("routine"));
        auto *h = new QHBoxLayout(filled);
        h->setContentsMargins(12, 12, 12, 12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        row.name = new WrapLabel(Qt::AlignLeft);
        texts->addWidget(row.name);
        row.when = new WrapLabel(Qt::AlignLeft);
        row.when->setFont(ui::font(ui::TextStyle::caption));
        setTone(row.when, Tone::muted);
        texts->addWidget(row.when);
        h->addLayout(texts, 1);
        auto *toggle = new RoutineSwitch;
        row.toggle = toggle;
        toggle->setObjectName(QStringLiteral("routineSwitch"));
        connect(toggle, &QAbstractButton::clicked, this,
                [this, i, toggle] { setRoutineEnabled(i, !toggle->isChecked()); });
        h->addWidget(toggle, 0, Qt::AlignTop);
        box->addWidget(filled);
        m_routineRows.append(row);
    }
}

void MacBotInfo::buildMemory(QVBoxLayout *box)
{
    m_memoryTexts.clear();
    if (!m_memory) {
        box->addWidget(spinner());
        return;
    }
    if (m_memory->isEmpty()) {
        QLabel *empty = mutedLabel(memoryEmptyText(m_bot.name));
        empty->setWordWrap(true);
        box->addWidget(empty);
    }
    for (qsizetype i = 0; i < m_memory->size(); ++i) {
        auto *row = new FilledBox;
        row->setObjectName(QStringLiteral("memory"));
        auto *v = new QVBoxLayout(row);
        v->setContentsMargins(12, 12, 12, 12);
        QLabel *text = selectableLabel(QString(), Tone::ink);
        v->addWidget(text);
        box->addWidget(row);
        m_memoryTexts.append(text);
    }
}

void MacBotInfo::fillPage()
{
    if (m_tab == 0 && m_profile) {
        const std::optional<JSON> botRecord = member(m_profile, "bot");
        if (m_instructions) {
            const std::optional<QString> instructions = stringMember(botRecord, "instructions");
            const bool has = instructions && !instructions->isEmpty();
            setLabelText(m_instructions, has ? *instructions : QStringLiteral("No instructions yet."));
            setTone(m_instructions, has ? Tone::ink : Tone::muted);
        }
        const QList<Fact> facts = profileFacts(botRecord, member(m_profile, "stats_7d"), m_models);
        for (qsizetype i = 0; i < std::min(facts.size(), m_facts.size()); ++i) {
            const FactRow &row = m_facts.at(i);
            if (!row.row)
                continue;
            row.row->setAccessibleName(facts.at(i).label);
            setLabelText(row.label, facts.at(i).label);
            setLabelText(row.value, facts.at(i).value);
            row.value->setAccessibleName(facts.at(i).value);
        }
        const std::optional<JSON> list = member(m_profile, "connectors");
        const QJsonArray connectors = list && list->isArray() ? list->toArray() : QJsonArray();
        for (qsizetype i = 0; i < std::min(connectors.size(), m_connectors.size()); ++i) {
            const ConnectorRow &row = m_connectors.at(i);
            if (!row.row)
                continue;
            const JSON connector(connectors.at(i));
            const QString name = connectorName(connector);
            row.row->setAccessibleName(name);
            setLabelText(row.name, name);
            row.name->setAccessibleName(name);
            setLabelText(row.tools, connectorTools(connector));
            const bool granted = connectorGranted(connector);
            setLabelText(row.grant, granted ? QStringLiteral("Granted") : QStringLiteral("Not granted"));
            setTone(row.grant, granted ? Tone::granted : Tone::muted);
        }
    } else if (m_tab == 1 && m_routines) {
        for (qsizetype i = 0; i < std::min(m_routines->size(), m_routineRows.size()); ++i) {
            const RoutineRow &row = m_routineRows.at(i);
            if (!row.row)
                continue;
            const JSON &routine = m_routines->at(i);
            const QString name = routineName(routine);
            row.row->setAccessibleName(name);
            setLabelText(row.name, name);
            setLabelText(row.when, triggerText(routine));
            row.toggle->setAccessibleName(name);
            row.toggle->setChecked(isRoutineEnabled(routine));
        }
    } else if (m_tab != 0 && m_tab != 1 && m_memory) {
        for (qsizetype i = 0; i < std::min(m_memory->size(), m_memoryTexts.size()); ++i)
            if (QLabel *text = m_memoryTexts.at(i))
                setLabelText(text, stringMember(m_memory->at(i), "content").value_or(QString()));
    }
}

void MacBotInfo::recolour()
{
    if (!m_content)
        return;
    for (QWidget *w : m_content->findChildren<QWidget *>()) {
        const QVariant tone = w->property(toneProperty);
        if (tone.isValid())
            setTextColor(w, toneColor(Tone(tone.toInt())));
    }
    for (QLabel *plug : m_content->findChildren<QLabel *>(QStringLiteral("plug")))
        plug->setPixmap(plugPixmap(Theme::muted(), devicePixelRatioF()));
    if (auto *reset = m_content->findChild<QPushButton *>(QStringLiteral("reset")))
        reset->setIcon(resetIcon(Theme::danger()));
    m_content->update();
}

// ---- Loading ---------------------------------------------------------------------------------------

BoundTask MacBotInfo::loadProfile()
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Counting counting(&m_loads, this);
    auto profile = co_await session->request<std::optional<JSON>>(endpoints::botProfile(m_bot.id));
    if (!session)
        co_return;
    if (profile)
        m_profile = profile->value;
    else
        m_error = profile.error().description();
    changed();
    auto models = co_await session->request<std::optional<QList<JSON>>>(endpoints::models);
    m_models = models && models->value ? *models->value : QList<JSON>();
    changed();
}

BoundTask MacBotInfo::loadRoutines()
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Counting counting(&m_loads, this);
    auto reply = co_await session->request<std::optional<QList<JSON>>>(endpoints::routines);
    m_routines = routinesOf(reply ? reply->value : std::nullopt, m_bot.id);
    changed();
}

BoundTask MacBotInfo::loadMemory()
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    Counting counting(&m_loads, this);
    auto reply = co_await session->request<std::optional<QList<JSON>>>(endpoints::botMemory(m_bot.id));
    m_memory = reply && reply->value ? *reply->value : QList<JSON>();
    changed();
}

// ---- Routine switch and reset ----------------------------------------------------------------------

void MacBotInfo::setRoutineEnabled(int position, bool on)
{
    if (!m_routines || position < 0 || position >= m_routines->size())
        return;
    const auto id = m_routines->at(position).subscript(QStringLiteral("id"));
    if (!id || !id->isString())
        return;
    sendSwitch(id->toString(), position, on);
}

BoundTask MacBotInfo::sendSwitch(QString routineId, int position, bool on)
{
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    // Built before the wait: GCC 12 mishandles an initializer list inside a co_await expression.
    const QJsonObject body{{QStringLiteral("enabled"), on}};
    // The sheet closing meanwhile ends this here: nothing to show the answer on.
    auto reply = co_await session->request<std::optional<JSON>>(endpoints::routine(routineId), "PUT", body);
    if (!reply) {
        m_error = reply.error().description();
        changed();
        co_return;
    }
    if (m_routines)
        applySwitchReply(*m_routines, position, on, reply->value);
    m_error.reset();
    changed();
}

void MacBotInfo::reset()
{
    sendReset();
}

QCoro::Task<> MacBotInfo::sendReset()
{
    // Not bound to the sheet: it runs to its end (and tells the chat) whether or not the sheet is
    // still open, so it guards the sheet by hand.
    QPointer<MacBotInfo> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        co_return;
    const std::function<void()> onReset = m_onReset;
    const QString botId = m_bot.id;
    const std::optional<Error> failure = co_await session->clearThreads(botId);
    if (failure) {
        if (self) {
            self->m_error = failure->description();
            self->changed();
        }
        co_return;
    }
    if (onReset)
        onReset();
    if (self)
        self->accept();
}

// ---- What the tabs show ----------------------------------------------------------------------------

QList<MacBotInfo::Fact> MacBotInfo::profileFacts(const std::optional<JSON> &bot, const std::optional<JSON> &stats,
                                                 const QList<JSON> &models, const QLocale &locale)
{
    QList<Fact> out;
    if (const auto created = stringMember(bot, "created_at"))
        if (const auto born = bornText(*created, locale))
            out.append({QStringLiteral("Born"), *born});
    if (const auto by = stringMember(bot, "created_by_name"))
        out.append({QStringLiteral("Created by"), *by});
    const auto model = stringMember(bot, "model");
    out.append({QStringLiteral("Model"), model ? modelLabel(models, *model) : QStringLiteral("Default")});
    if (const auto chats = stringMember(bot, "conversations"))
        out.append({QStringLiteral("Chats"),
                    *chats == QLatin1String("open") ? QStringLiteral("Open") : QStringLiteral("Private")});
    out.append({QStringLiteral("Last 7 days"),
                QString::number(countOf(member(stats, "replies"))) + QStringLiteral(" replies \u00B7 ")
                    + QString::number(countOf(member(stats, "tool_calls"))) + QStringLiteral(" tool calls")});
    return out;
}

std::optional<QString> MacBotInfo::bornText(const QString &createdAt, const QLocale &locale)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})Z$"));
    const QRegularExpressionMatch m = form.match(createdAt.left(19) + u'Z');
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDate local = QDateTime(date, time, QTimeZone::utc()).toLocalTime().date();
    // The locale's long date without the weekday and with the month abbreviated ("Mar 4, 2025").
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(local, format.trimmed());
}

QString MacBotInfo::modelLabel(const QList<JSON> &models, const QString &id)
{
    for (const JSON &entry : models) {
        if (!entry.isObject())
            continue;
        const QJsonObject o = entry.toObject();
        const QJsonValue entryId = o.value(QLatin1String("id"));
        if (!entryId.isString() || entryId.toString() != id)
            continue;
        const QJsonValue label = o.value(QLatin1String("label"));
        return label.isString() ? label.toString() : id;
    }
    return id;
}

qint64 MacBotInfo::countOf(const std::optional<JSON> &value)
{
    if (!value || !value->isNumber())
        return 0;
    const double n = std::trunc(value->toNumber());
    // Beyond 64 bits there is no integer to show; such a count reads as none.
    if (!std::isfinite(n) || n < -9223372036854775808.0 || n >= 9223372036854775808.0)
        return 0;
    return qint64(n);
}

QString MacBotInfo::connectorName(const JSON &connector)
{
    return stringMember(connector, "name").value_or(QStringLiteral("Connector"));
}

QString MacBotInfo::connectorTools(const JSON &connector)
{
    const qint64 n = countOf(member(connector, "tool_count"));
    return QString::number(n) + (n == 1 ? QStringLiteral(" tool") : QStringLiteral(" tools"));
}

bool MacBotInfo::connectorGranted(const JSON &connector)
{
    const auto granted = member(connector, "granted");
    return granted && granted->isBool() && granted->toBool();
}

QList<JSON> MacBotInfo::routinesOf(const std::optional<QList<JSON>> &all, const QString &botId)
{
    QList<JSON> out;
    if (!all)
        return out;
    for (const JSON &routine : *all) {
        const auto owner = stringMember(routine, "bot_id");
        if (owner && *owner == botId)
            out.append(routine);
    }
    return out;
}

QString MacBotInfo::routineName(const JSON &routine)
{
    return stringMember(routine, "name").value_or(QStringLiteral("Automation"));
}

bool MacBotInfo::isRoutineEnabled(const JSON &routine)
{
    const auto enabled = member(routine, "enabled");
    return enabled && enabled->isBool() && enabled->toBool();
}

QString MacBotInfo::triggerText(const JSON &routine, const QLocale &locale)
{
    if (stringMember(routine, "trigger") == QStringLiteral("webhook"))
        return QStringLiteral("On webhook");
    return scheduleText(routine, locale);
}

QString MacBotInfo::scheduleText(const JSON &routine, const QLocale &locale)
{
    const QString raw = stringMember(routine, "schedule").value_or(QString());
    const QStringList pieces = raw.split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() != 5)
        return raw;
    const auto minute = decimal(pieces.at(0));
    if (!minute)
        return raw;
    const QString suffix = stringMember(routine, "timezone") == QStringLiteral("UTC") ? QStringLiteral(" UTC")
                                                                                      : QString();
    const QString star = QStringLiteral("*");
    // A minute or hour the clock does not have is no time of day: the schedule shows as written.
    const bool minuteOk = *minute >= 0 && *minute <= 59;
    if (pieces.at(1) == star && pieces.at(2) == star && pieces.at(3) == star && pieces.at(4) == star) {
        if (!minuteOk)
            return raw;
        return (*minute == 0 ? QStringLiteral("Hourly") : QString::asprintf("Hourly at :%02d", int(*minute))) + suffix;
    }
    const auto hour = decimal(pieces.at(1));
    if (!hour)
        return raw;
    if (pieces.at(3) != star)
        return raw;
    if (!minuteOk || *hour < 0 || *hour > 23)
        return raw;
    const QString time = shortTime(locale, int(*hour), int(*minute));
    const QString &day = pieces.at(2);
    const QString &weekday = pieces.at(4);
    if (day == star && weekday == star)
        return QStringLiteral("Daily at ") + time + suffix;
    if (day == star && weekday == QLatin1String("1-5"))
        return QStringLiteral("Weekdays at ") + time + suffix;
    if (day == star) {
        const auto d = decimal(weekday);
        // A negative day has no name.
        if (!d || *d < 0)
            return raw;
        const int sundayFirst = int(*d % 7);
        const int qtDay = sundayFirst == 0 ? 7 : sundayFirst; // Qt counts Monday as 1, Sunday as 7
        return QStringLiteral("Every ") + locale.dayName(qtDay, QLocale::LongFormat) + QStringLiteral(" at ") + time
               + suffix;
    }
    if (weekday == star) {
        if (const auto n = decimal(day))
            return QStringLiteral("Monthly on day ") + QString::number(*n) + QStringLiteral(" at ") + time + suffix;
    }
    return raw;
}

void MacBotInfo::applySwitchReply(QList<JSON> &routines, int position, bool enabled, const std::optional<JSON> &reply)
{
    if (position < 0 || position >= routines.size())
        return;
    const JSON &stored = routines.at(position);
    const auto storedId = stringMember(stored, "id");
    const auto replyId = stringMember(reply, "id");
    if (storedId && replyId && *storedId == *replyId) {
        routines[position] = *reply;
        return;
    }
    // Not the routine (null, {"ok": true}, another one): the stored routine takes the new state.
    if (!stored.isObject())
        return;
    QJsonObject o = stored.toObject();
    o.insert(QStringLiteral("enabled"), enabled);
    routines[position] = JSON(o);
}

QString MacBotInfo::automationsEmptyText(const QString &name)
{
    return QStringLiteral("No automations yet. Ask ") + name + QStringLiteral(" to do something on a schedule.");
}

QString MacBotInfo::memoryEmptyText(const QString &name)
{
    return QStringLiteral("Nothing yet. ") + name + QStringLiteral(" learns as you chat.");
}

QString MacBotInfo::resetTitle(const QString &name)
{
    return QStringLiteral("Delete all your conversations with ") + name + u'?';
}

QString MacBotInfo::resetMessage(const QString &name)
{
    return name + QStringLiteral(" also forgets what it learned about you. Other people's chats stay.");
}
