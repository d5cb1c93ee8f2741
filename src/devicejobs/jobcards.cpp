#include "devicejobs/jobcards.h"

#include "client/endpoints.h"
#include "devicejobs/cardeffects.h"
#include "mascot/botcharacter.h"
#include "ui/busyindicator.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/scrollbar.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace devicejobs;

namespace {

const QString kindChat = QStringLiteral("chat");

QColor green()
{
    return QColor(52, 199, 89);
}

// The card's glass is tinted with the well colour, a touch.
QColor wash()
{
    return Theme::withAlpha(Theme::fill(), 0.6);
}

QFont captionMono()
{
    return Theme::mono(std::max(9, ui::font(ui::TextStyle::caption).pixelSize()));
}

// The well behind the command and the output: a shade of the ink, so it shows on either side.
QColor well()
{
    return Theme::withAlpha(Theme::ink(), Theme::side() == Theme::Side::Dark ? 0.07 : 0.05);
}

// Focus rings only for keyboard users.
bool showsFocus(const QWidget *w)
{
    return w->hasFocus() && w->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// A layout's height at `width`, whether or not anything in it wraps.
int layoutHeight(QLayout *layout, int width)
{
    const int h = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : -1;
    return h >= 0 ? h : layout->totalSizeHint().height();
}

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

QLabel *plainLabel(const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Text from bots and the service: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

void setColor(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    w->setPalette(pal);
}

// ---- Glyphs of this view ---------------------------------------------------------------------------

enum class Mark { chevronUp, chevronDown, close, terminal, stop };

void paintMark(QPainter &p, Mark mark, const QRectF &r, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    const qreal s = std::min(r.width(), r.height());
    switch (mark) {
    case Mark::chevronUp:
    case Mark::chevronDown: {
        const qreal dx = s * 0.28;
        const qreal dy = s * 0.14 * (mark == Mark::chevronUp ? -1 : 1);
        p.drawPolyline(QPolygonF{{c.x() - dx, c.y() - dy}, {c.x(), c.y() + dy}, {c.x() + dx, c.y() - dy}});
        break;
    }
    case Mark::close: {
        const qreal d = s * 0.22;
        p.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
        p.drawLine(QPointF(c.x() - d, c.y() + d), QPointF(c.x() + d, c.y() - d));
        break;
    }
    case Mark::terminal: {
        pen.setWidthF(1.1);
        p.setPen(pen);
        const QRectF box(c.x() - s * 0.42, c.y() - s * 0.34, s * 0.84, s * 0.68);
        p.drawRoundedRect(box, 2, 2);
        const qreal x = box.left() + box.width() * 0.2;
        p.drawPolyline(QPolygonF{{x, box.top() + box.height() * 0.3},
                                 {x + box.width() * 0.16, box.center().y()},
                                 {x, box.bottom() - box.height() * 0.3}});
        p.drawLine(QPointF(box.center().x(), box.bottom() - box.height() * 0.28),
                   QPointF(box.right() - box.width() * 0.18, box.bottom() - box.height() * 0.28));
        break;
    }
    case Mark::stop:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(c.x() - s * 0.3, c.y() - s * 0.3, s * 0.6, s * 0.6), 2, 2);
        break;
    }
    p.restore();
}

// A borderless icon button of the card's header.
class MarkButton : public QAbstractButton {
public:
    MarkButton(Mark mark, const QString &name, QWidget *parent) : QAbstractButton(parent), m_mark(mark)
    {
        setAccessibleName(name);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    void setMark(Mark mark)
    {
        m_mark = mark;
        update();
    }
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown())
            p.fillPath([&] {
                QPainterPath path;
                path.addEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
                return path;
            }(), Theme::withAlpha(Theme::ink(), isDown() ? 0.1 : 0.06));
        paintMark(p, m_mark, QRectF(rect()).adjusted(4, 4, -4, -4), Theme::muted());
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    Mark m_mark;
};

// A capsule button on glass; the prominent one is filled with the accent colour.
class GlassButton : public QAbstractButton {
public:
    GlassButton(const QString &text, bool prominent, std::optional<Mark> mark, QWidget *parent)
        : QAbstractButton(parent), m_prominent(prominent), m_mark(mark)
    {
        setText(text);
        setAccessibleName(text);
        setFont(ui::font(ui::TextStyle::body, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override
    {
        const int textWidth = fontMetrics().horizontalAdvance(text());
        return {textWidth + 28 + (m_mark ? 16 : 0), 28};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = r.height() / 2;
        QColor ink = Theme::ink();
        if (m_prominent) {
            QColor fill = Theme::accent();
            if (isDown())
                fill = fill.darker(115);
            else if (underMouse())
                fill = fill.lighter(108);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(r, radius, radius);
            ink = Qt::white;
        } else {
            ui::paintGlass(p, QRectF(rect()), radius, ui::GlassLook::bar(underMouse() || isDown()));
        }
        if (showsFocus(this)) {
            p.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.7), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        }
        QRectF textRect = r;
        if (m_mark) {
            const QRectF icon(r.left() + 11, r.center().y() - 6, 12, 12);
            paintMark(p, *m_mark, icon, ink);
            textRect.setLeft(icon.right() + 4);
            textRect.setRight(r.right() - 14);
            p.setPen(ink);
            p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
            return;
        }
        p.setPen(ink);
        p.drawText(textRect, Qt::AlignCenter, text());
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    bool m_prominent;
    std::optional<Mark> m_mark;
};

// The rounded well behind the command and the output.
class Well : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(well());
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// A small disclosure of the card: a chevron and a text, in the caption font.
class Disclosure : public QAbstractButton {
public:
    Disclosure(const QString &text, QWidget *parent) : QAbstractButton(parent)
    {
        setText(text);
        setAccessibleName(text);
        setFont(ui::font(ui::TextStyle::caption, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setCheckable(true);
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 24, fontMetrics().height() + 6}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = underMouse() ? Theme::ink() : Theme::muted();
        const int h = height();
        paintMark(p, isChecked() ? Mark::chevronUp : Mark::chevronDown, QRectF(2, (h - 12) / 2.0, 12, 12), color);
        p.setPen(color);
        p.setFont(font());
        p.drawText(QRectF(18, 0, width() - 18, h), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (showsFocus(this)) {
            p.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.6), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
};

// What a coding-agent job asks, in one line: the tool, the kind of run, its permission and folder.
QString engineSummary(const EngineJob &engine)
{
    QString head = engine.engineTitle();
    if (engine.session) {
        head += QStringLiteral(" session \u00b7 permission ") + engine.permission + QStringLiteral(" \u00b7 in ") + engine.cwd;
    } else {
        head += QStringLiteral(" \u00b7 one answer");
        if (!engine.model.isEmpty())
            head += QStringLiteral(" \u00b7 model ") + engine.model;
    }
    return head;
}

// Accessibility of a card: a group named by its header that offers "Open chat" when it opens one.
class CardAccessible : public QAccessibleWidget {
public:
    explicit CardAccessible(DeviceJobCard *card) : QAccessibleWidget(card, QAccessible::Grouping) {}
    static QString openAction() { return QStringLiteral("Open chat"); }

    QString text(QAccessible::Text t) const override
    {
        auto *card = static_cast<DeviceJobCard *>(widget());
        if (t == QAccessible::Name)
            return card->headerText();
        if (t == QAccessible::Description)
            return card->canOpen() ? openAction() : QString();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (static_cast<DeviceJobCard *>(widget())->canOpen())
            names << openAction();
        return names;
    }
    void doAction(const QString &name) override
    {
        if (name == openAction())
            static_cast<DeviceJobCard *>(widget())->openChat();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface *cardFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("DeviceJobCard") && object && object->isWidgetType())
        return new CardAccessible(static_cast<DeviceJobCard *>(object));
    return nullptr;
}

} // namespace

// ---- Which jobs, and their texts --------------------------------------------------------------------

namespace devicejobs {

bool isEngineJob(const DeviceJob &job)
{
    return job.kind == kindChat;
}

QString jobKey(const DeviceJob &job)
{
    return (isEngineJob(job) ? QStringLiteral("chat:") : QStringLiteral("shell:")) + job.id;
}

QList<DeviceJob> shownJobs(const DeviceJobStore *store)
{
    if (!store)
        return {};
    QList<DeviceJob> jobs = store->jobs();
    for (const EngineJob &engine : store->engineJobs()->waiting()) {
        DeviceJob job = engine.job;
        job.kind = kindChat;
        job.command = engineSummary(engine);
        job.cwd = engine.session ? std::optional<QString>(engine.cwd) : std::nullopt;
        job.started.reset();
        job.seconds.reset();
        job.folded.reset();
        jobs.append(job);
    }
    return jobs;
}

bool isQueued(const DeviceJobStore *store, const DeviceJob &job)
{
    // Only shell jobs wait in the store's queue; an approved coding-agent job leaves the cards.
    return store && !isEngineJob(job) && !job.started && !job.seconds && store->isQueued(job.id);
}

HeldCards *HeldCards::of(DeviceJobStore *store)
{
    if (!store)
        return nullptr;
    if (auto *held = store->findChild<HeldCards *>(QString(), Qt::FindDirectChildrenOnly))
        return held;
    return new HeldCards(store);
}

const HeldCards *HeldCards::find(const DeviceJobStore *store)
{
    return store ? store->findChild<HeldCards *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool HeldCards::contains(const QString &key) const
{
    for (const QString &k : m_cards)
        if (k == key)
            return true;
    return false;
}

void HeldCards::set(QObject *card, const QString &key, bool held)
{
    if (held == m_cards.contains(card))
        return;
    if (held) {
        if (!m_watched.contains(card)) {
            m_watched.insert(card);
            connect(card, &QObject::destroyed, this, [this, card] {
                m_watched.remove(card);
                // The views may be going as well: they hear of it once this turn is over.
                if (m_cards.remove(card) > 0)
                    QMetaObject::invokeMethod(this, &HeldCards::changed, Qt::QueuedConnection);
            });
        }
        m_cards.insert(card, key);
    } else {
        m_cards.remove(card);
    }
    emit changed();
}

bool isHeld(const DeviceJobStore *store, const QString &key)
{
    const HeldCards *held = HeldCards::find(store);
    return held && held->contains(key);
}

namespace {

bool heldBy(const std::function<bool(const QString &)> &held, const DeviceJob &job)
{
    return held && held(jobKey(job));
}

} // namespace

QList<DeviceJob> cardJobs(const QList<DeviceJob> &jobs, const std::optional<QString> &thread,
                          const std::function<bool(const QString &)> &held)
{
    QList<DeviceJob> out;
    for (const DeviceJob &job : jobs)
        if (job.threadId == thread && (!job.folded.value_or(false) || heldBy(held, job)))
            out.append(job);
    return out;
}

QList<DeviceJob> chipJobs(const QList<DeviceJob> &jobs, const std::optional<QString> &thread,
                          const std::function<bool(const QString &)> &held)
{
    QList<DeviceJob> out;
    for (const DeviceJob &job : jobs)
        if (job.threadId == thread && job.folded.value_or(false) && !heldBy(held, job))
            out.append(job);
    return out;
}

QList<DeviceJob> floatingJobs(const QList<DeviceJob> &jobs, const std::function<bool(const std::optional<QString> &)> &shown,
                              const std::function<bool(const QString &)> &held)
{
    QList<DeviceJob> out;
    for (const DeviceJob &job : jobs) {
        if (shown(job.threadId))
            continue;
        // No chat on screen shows this job's chip: a failed run stays until it is closed.
        const bool failedRun = job.seconds.has_value() && failed(job);
        if (!job.folded.value_or(false) || failedRun || heldBy(held, job))
            out.append(job);
    }
    return out;
}

Preview preview(const QString &text, int maxLines, qsizetype maxChars)
{
    qsizetype end = std::min(text.size(), maxChars);
    int lines = 1;
    for (qsizetype i = 0; i < end; ++i)
        if (text.at(i) == u'\n' && ++lines > maxLines) {
            end = i;
            break;
        }
    if (end >= text.size())
        return {text, false};
    // Never between the two halves of a surrogate pair.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    QString shown = text.left(end);
    while (shown.endsWith(u'\n'))
        shown.chop(1);
    return {shown + u'\u2026', true};
}

QString secondsText(std::optional<double> seconds)
{
    return QLocale().toString(seconds.value_or(0.0), 'f', 1);
}

bool failed(const DeviceJob &job)
{
    return !job.exitCode || *job.exitCode != 0;
}

JobState stateOf(const DeviceJob &job, bool queued)
{
    if (job.seconds)
        return JobState::ended;
    if (job.isRunning())
        return JobState::running;
    return queued ? JobState::queued : JobState::waiting;
}

// ---- TextPane -----------------------------------------------------------------------------------------

namespace {

// The text as a pane lays it out: lines longer than chunkChars in pieces, each piece a line of its
// own, never cut inside a surrogate pair. `breaks` gets the positions of the line breaks added.
QString chunked(const QString &text, QList<qsizetype> &breaks)
{
    breaks.clear();
    QString out;
    qsizetype line = 0; // characters since the last line break
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype next = text.indexOf(u'\n', i);
        const qsizetype end = next < 0 ? text.size() : next;
        qsizetype at = i;
        while (end - at > TextPane::chunkChars - line) {
            qsizetype cut = at + TextPane::chunkChars - line;
            if (text.at(cut - 1).isHighSurrogate())
                --cut;
            out += QStringView(text).mid(at, cut - at);
            breaks.append(out.size());
            out += u'\n';
            at = cut;
            line = 0;
        }
        out += QStringView(text).mid(at, end - at);
        line += end - at;
        if (next < 0)
            break;
        out += u'\n';
        line = 0;
        i = next + 1;
    }
    return out;
}

// A read-only view of a chunked text whose copies leave the added line breaks out.
class ChunkedView : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    QList<qsizetype> breaks;
    QString original;

protected:
    QMimeData *createMimeDataFromSelection() const override
    {
        const QTextCursor cursor = textCursor();
        // A position of the shown text in the original: less the added breaks before it.
        const auto source = [this](qsizetype at) {
            return at - qsizetype(std::lower_bound(breaks.cbegin(), breaks.cend(), at) - breaks.cbegin());
        };
        const qsizetype from = source(cursor.selectionStart());
        const qsizetype to = source(cursor.selectionEnd());
        auto *data = new QMimeData;
        data->setText(original.mid(from, std::max<qsizetype>(0, to - from)));
        return data;
    }
};

} // namespace

TextPane::TextPane(int maxHeight, int pixelSize, bool anchorBottom, QWidget *parent)
    : QWidget(parent), m_maxHeight(maxHeight), m_pixelSize(pixelSize), m_anchorBottom(anchorBottom)
{
    m_view = new ChunkedView(this);
    m_view->setReadOnly(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_view->setFont(Theme::mono(pixelSize));
    // Measured before the view is first shown and polished: the document's font is set now.
    m_view->document()->setDefaultFont(Theme::mono(pixelSize));
    // Selectable, without a caret.
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_view->setVerticalScrollBar(new MacScrollBar(m_view));
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    m_view->document()->setDocumentMargin(0);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void TextPane::setText(const QString &text)
{
    if (text == m_text)
        return;
    auto *view = static_cast<ChunkedView *>(m_view);
    QScrollBar *bar = m_view->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    m_text = text;
    view->original = text;
    // A new document: changing the text of one laid out would lay it out again at once.
    auto *doc = new QTextDocument(m_view);
    doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
    doc->setDefaultFont(Theme::mono(m_pixelSize));
    doc->setDocumentMargin(0);
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    doc->setPlainText(chunked(text, view->breaks));
    // The view deletes the document it made itself; the ones made here go with the next.
    QTextDocument *old = m_view->document();
    const bool ours = old && old->parent() == m_view;
    m_view->setDocument(doc);
    if (ours)
        delete old;
    m_measured = -1;
    updateGeometry();
    bar->setValue(m_anchorBottom && atEnd ? bar->maximum() : 0);
}

int TextPane::heightForWidth(int width) const
{
    // A long text fills the pane anyway; measuring it would lay all of it out.
    if (m_text.size() > measuredChars)
        return m_maxHeight;
    if (width != m_measuredWidth || m_measured < 0) {
        QTextDocument doc;
        doc.setDefaultFont(Theme::mono(m_pixelSize));
        doc.setDocumentMargin(0);
        QTextOption option = doc.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc.setDefaultTextOption(option);
        doc.setPlainText(m_view->document()->toPlainText());
        doc.setTextWidth(std::max(10, width - 14 - m_view->verticalScrollBar()->sizeHint().width()));
        m_measuredWidth = width;
        m_measured = int(std::ceil(doc.size().height()));
    }
    // The view fits whole lines only: a little room so that the last one never needs scrolling.
    return std::min(m_maxHeight, m_measured + 20 + 4);
}

QSize TextPane::sizeHint() const
{
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

void TextPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(well());
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

void TextPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    QScrollBar *bar = m_view->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    m_view->setGeometry(rect().adjusted(10, 10, -4, -10));
    if (m_anchorBottom && atEnd)
        bar->setValue(bar->maximum());
}

// ---- OutputBlock --------------------------------------------------------------------------------------

OutputBlock::OutputBlock(bool anchorBottom, QWidget *parent) : TextPane(maxHeight, 10, anchorBottom, parent)
{
    view()->setAccessibleName(QStringLiteral("Output"));
    setText(QString());
}

void OutputBlock::setText(const QString &output)
{
    // An empty output keeps one blank line.
    TextPane::setText(output.isEmpty() ? QStringLiteral(" ") : output);
}

} // namespace devicejobs

// ---- DeviceJobCard ---------------------------------------------------------------------------------------

DeviceJobCard::DeviceJobCard(const DeviceJob &job, const std::optional<Bot> &bot, Actions actions, QWidget *parent)
    : QWidget(parent), m_job(job), m_bot(bot), m_actions(std::move(actions))
{
    static const bool factory = [] {
        QAccessible::installFactory(cardFactory);
        return true;
    }();
    Q_UNUSED(factory);
    setObjectName(QStringLiteral("macrun-card-") + job.id);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    build();
    refresh();
    m_shake = new MacShake(this, [this](qreal offset) {
        m_shakeOffset = offset;
        placeContent();
    }, stateOf(m_job) == JobState::ended && failed(m_job) && !Motion::instance()->reduceMotion());
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, [this] { refresh(); });
    // Labels keep the colours they were given: they take the new side's at once.
    connect(Theme::instance(), &Theme::sideChanged, this, [this] {
        refreshColors();
        update();
    });
    setOpen(m_actions.open);
}

void DeviceJobCard::build()
{
    m_content = new QWidget(this);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(14, 14, 14, 14);
    m_column->setSpacing(10);

    m_headerRow = new QHBoxLayout;
    m_headerRow->setSpacing(8);
    m_title = plainLabel(ui::font(ui::TextStyle::headline), m_content);
    m_title->setObjectName(QStringLiteral("macrun-title"));
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_headerRow->addWidget(m_title, 1);
    auto *toggle = new MarkButton(Mark::chevronDown, QStringLiteral("Show output"), m_content);
    toggle->setObjectName(QStringLiteral("macrun-toggle"));
    connect(toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    m_toggle = toggle;
    auto *close = new MarkButton(Mark::close, QStringLiteral("Close"), m_content);
    close->setObjectName(QStringLiteral("macrun-close"));
    connect(close, &QAbstractButton::clicked, this, [this] { runAction(m_actions.dismiss); });
    m_close = close;
    m_headerRow->addWidget(m_toggle, 0, Qt::AlignVCenter);
    m_headerRow->addWidget(m_close, 0, Qt::AlignVCenter);
    m_column->addLayout(m_headerRow);

    m_commandBlock = new Well(m_content);
    auto *commandBox = new QVBoxLayout(m_commandBlock);
    commandBox->setContentsMargins(10, 10, 10, 10);
    m_command = plainLabel(Theme::mono(12), m_commandBlock);
    m_command->setObjectName(QStringLiteral("macrun-command"));
    m_command->setWordWrap(true);
    m_command->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    commandBox->addWidget(m_command);
    m_sheen = new MacSheen(10, m_commandBlock);
    m_sheen->hide();
    m_column->addWidget(m_commandBlock);

    // A long command shows its beginning; the whole of it opens on demand.
    auto *full = new Disclosure(QStringLiteral("Show full command"), m_content);
    full->setObjectName(QStringLiteral("macrun-full-toggle"));
    connect(full, &QAbstractButton::clicked, this, [this] { setShowsFullCommand(!m_fullOpen); });
    m_fullToggle = full;
    m_fullToggle->hide();
    m_column->addWidget(m_fullToggle, 0, Qt::AlignLeft);

    if (isEngineJob(m_job))
        buildEngine();

    m_folder = plainLabel(captionMono(), m_content);
    m_folder->setObjectName(QStringLiteral("macrun-folder"));
    m_folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_column->addWidget(m_folder);

    m_output = new OutputBlock(true, m_content);
    m_output->setObjectName(QStringLiteral("macrun-output"));
    m_output->hide();
    m_column->addWidget(m_output);
}

void DeviceJobCard::buildEngine()
{
    // What full permissions mean, in words, before the prompt they would act on.
    m_permission = plainLabel(ui::font(ui::TextStyle::callout, QFont::Medium), m_content);
    m_permission->setObjectName(QStringLiteral("macrun-permission"));
    m_permission->setWordWrap(true);
    m_permission->setText(fullPermissionsText());
    m_permission->hide();
    m_column->addWidget(m_permission);

    const auto titled = [this](const QString &title, const QString &name, QLabel *&label, TextPane *&pane) {
        label = plainLabel(ui::font(ui::TextStyle::caption, QFont::Medium), m_content);
        label->setText(title);
        label->hide();
        m_column->addWidget(label);
        pane = new TextPane(promptHeight, 11, false, m_content);
        pane->setObjectName(name);
        pane->view()->setAccessibleName(title);
        pane->hide();
        m_column->addWidget(pane);
    };
    titled(QStringLiteral("Prompt"), QStringLiteral("macrun-prompt"), m_promptTitle, m_prompt);
    titled(QStringLiteral("System prompt"), QStringLiteral("macrun-system"), m_systemTitle, m_system);
}

void DeviceJobCard::refreshEngine()
{
    if (!m_prompt)
        return;
    const std::optional<EngineJob> engine = EngineJob::from(m_job);
    const bool full = engine && engine->wantsFullPermissions();
    m_permission->setVisible(full);
    const QString prompt = engine ? engine->prompt : QString();
    const QString system = engine && !engine->session ? engine->system : QString();
    m_prompt->setText(prompt);
    m_promptTitle->setVisible(engine.has_value());
    m_prompt->setVisible(engine.has_value());
    m_system->setText(system);
    m_systemTitle->setVisible(!system.isEmpty());
    m_system->setVisible(!system.isEmpty());
    // A one-shot answer runs in a folder of its own, not in one of the user's.
    m_folder->setVisible(!engine || engine->session);
}

void DeviceJobCard::setJob(const DeviceJob &job)
{
    if (job == m_job)
        return;
    m_job = job;
    refresh();
}

void DeviceJobCard::setQueued(bool queued)
{
    if (queued == m_queued)
        return;
    m_queued = queued;
    refresh();
}

void DeviceJobCard::setBot(const std::optional<Bot> &bot)
{
    if (bot == m_bot)
        return;
    m_bot = bot;
    refreshHeader();
}

void DeviceJobCard::setOpen(std::function<void()> open)
{
    m_actions.open = std::move(open);
    const bool opens = bool(m_actions.open);
    setCursor(opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(opens ? QStringLiteral("Open chat") : QString());
    // Text that can be selected would take the clicks that open the chat.
    const Qt::TextInteractionFlags select = opens ? Qt::NoTextInteraction : Qt::TextSelectableByMouse;
    m_command->setTextInteractionFlags(select);
    m_command->setCursor(opens ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void DeviceJobCard::setHeld(const std::function<void()> &change)
{
    const bool before = isHeld();
    change();
    if (isHeld() != before)
        emit heldChanged();
}

void DeviceJobCard::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    setHeld([&] {
        m_expanded = expanded;
        refresh();
    });
}

void DeviceJobCard::setShowsFullCommand(bool shown)
{
    if (shown == m_fullOpen)
        return;
    setHeld([&] {
        m_fullOpen = shown;
        if (shown && !m_full) {
            // Laid out only now that someone asked to read it.
            m_full = new TextPane(fullCommandHeight, 12, false, m_content);
            m_full->setText(m_job.command);
            m_full->setObjectName(QStringLiteral("macrun-full-command"));
            m_full->view()->setAccessibleName(QStringLiteral("Full command"));
            m_column->insertWidget(m_column->indexOf(m_fullToggle) + 1, m_full);
        }
        refresh();
    });
}

void DeviceJobCard::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHeld([&] { m_hovered = true; });
}

void DeviceJobCard::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHeld([&] { m_hovered = false; });
}

QString DeviceJobCard::headerText() const
{
    QString name = QStringLiteral("A bot");
    if (m_bot && !m_bot->name.isEmpty())
        name = m_bot->name;
    else if (m_job.botName && !m_job.botName->isEmpty())
        name = *m_job.botName;
    return name + QStringLiteral(" wants to run on this computer");
}

QString DeviceJobCard::folderText() const
{
    const QString cwd = m_job.cwd.value_or(QString());
    return QStringLiteral("in ") + (cwd.isEmpty() ? QStringLiteral("~") : cwd);
}

QString DeviceJobCard::resultText() const
{
    // A blank until the code rolls in; a run without a code keeps the blank.
    const QString code = m_shownCode ? QString::number(*m_shownCode) : QStringLiteral(" ");
    return QStringLiteral("exit ") + code + QStringLiteral(" \u00b7 ") + secondsText(m_job.seconds) + u's';
}

void DeviceJobCard::refreshHeader()
{
    m_title->setText(headerText());
    const bool wantMascot = m_bot.has_value();
    if (wantMascot && !m_mascot) {
        m_mascot = new BotCharacter(m_bot->shape, m_bot->color, 22, 10, false, false, false, m_content);
        m_headerRow->insertWidget(0, m_mascot, 0, Qt::AlignVCenter);
    } else if (!wantMascot && m_mascot) {
        delete m_mascot;
        m_mascot = nullptr;
    }
    if (m_mascot) {
        m_mascot->setShape(m_bot->shape);
        m_mascot->setColorName(m_bot->color);
    }
    updateGeometry();
}

void DeviceJobCard::refreshResult()
{
    if (!m_result)
        return;
    const QString text = resultText();
    m_result->setText(text);
    // Read as the row shows it, without the blank of a missing code.
    const QString spoken = text.simplified();
    m_result->setAccessibleName(m_job.exitCode == 0 && m_shownCode ? QStringLiteral("Succeeded, ") + spoken : spoken);
}

void DeviceJobCard::refresh()
{
    const JobState state = this->state();
    const bool reduce = Motion::instance()->reduceMotion();
    refreshHeader();
    m_toggle->setVisible(state == JobState::ended);
    m_close->setVisible(state == JobState::ended);
    static_cast<MarkButton *>(m_toggle)->setMark(m_expanded ? Mark::chevronUp : Mark::chevronDown);
    m_toggle->setAccessibleName(m_expanded ? QStringLiteral("Hide output") : QStringLiteral("Show output"));
    const Preview shown = preview(m_job.command);
    m_command->setText(shown.text);
    m_fullToggle->setVisible(shown.cut);
    m_fullToggle->setChecked(m_fullOpen);
    const QString fullName = m_fullOpen ? QStringLiteral("Hide full command") : QStringLiteral("Show full command");
    m_fullToggle->setText(fullName);
    m_fullToggle->setAccessibleName(fullName);
    if (m_full) {
        if (m_fullOpen)
            m_full->setText(m_job.command);
        m_full->setVisible(m_fullOpen && shown.cut);
    }
    m_folder->setText(folderText());
    refreshEngine();

    // The sweep comes and goes with a short fade.
    const bool sweep = state == JobState::running && !reduce;
    if (sweep != m_sheen->isVisible() || (sweep && m_sheen->isHidden())) {
        if (sweep) {
            m_sheen->setGeometry(m_commandBlock->rect());
            m_sheen->show();
            m_sheen->raise();
        }
        auto *fade = new QVariantAnimation(m_sheen);
        fade->setDuration(200);
        fade->setEasingCurve(QEasingCurve::OutCubic);
        fade->setStartValue(sweep ? 0.0 : 1.0);
        fade->setEndValue(sweep ? 1.0 : 0.0);
        QPointer<MacSheen> sheen = m_sheen;
        connect(fade, &QVariantAnimation::valueChanged, m_sheen, [sheen](const QVariant &v) {
            if (sheen)
                ui::setFade(sheen, v.toDouble());
        });
        connect(fade, &QVariantAnimation::finished, m_sheen, [sheen, sweep] {
            if (sheen && !sweep)
                sheen->hide();
        });
        if (isVisible() && !reduce) {
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        } else {
            delete fade;
            m_sheen->setVisible(sweep);
            ui::setFade(m_sheen, 1.0);
        }
    }

    const bool showOutput = (state == JobState::running || m_expanded) && m_job.output.has_value();
    if (showOutput)
        m_output->setText(*m_job.output);
    m_output->setVisible(showOutput);

    if (m_builtFor != state) {
        m_builtFor = state;
        delete m_bottom;
        m_check = nullptr;
        m_result = nullptr;
        m_stateLabel = nullptr;
        m_bottom = new QWidget(m_content);
        auto *row = new QHBoxLayout(m_bottom);
        row->setContentsMargins(0, 0, 0, 0);
        const auto denyButton = [this] {
            auto *deny = new GlassButton(QStringLiteral("Deny"), false, std::nullopt, m_bottom);
            deny->setObjectName(QStringLiteral("macrun-deny"));
            connect(deny, &QAbstractButton::clicked, this, [this] { runAction(m_actions.deny); });
            return deny;
        };
        const auto stateLabel = [this](const QString &name, const QString &text) {
            m_stateLabel = plainLabel(ui::font(ui::TextStyle::callout), m_bottom);
            m_stateLabel->setObjectName(name);
            m_stateLabel->setText(text);
            return m_stateLabel;
        };
        switch (state) {
        case JobState::waiting: {
            row->setSpacing(8);
            row->addStretch(1);
            auto *approve = new GlassButton(QStringLiteral("Approve"), true, std::nullopt, m_bottom);
            approve->setObjectName(QStringLiteral("macrun-approve"));
            connect(approve, &QAbstractButton::clicked, this, [this] { runAction(m_actions.approve); });
            row->addWidget(denyButton());
            row->addWidget(approve);
            break;
        }
        case JobState::queued:
            // Approved: it runs once a place is free, unless the user takes it back.
            row->setSpacing(8);
            row->addWidget(stateLabel(QStringLiteral("macrun-queued"), QStringLiteral("Queued")), 0, Qt::AlignVCenter);
            row->addStretch(1);
            row->addWidget(denyButton());
            break;
        case JobState::running: {
            row->setSpacing(8);
            row->addWidget(new BusyIndicator(BusyIndicator::Size::small, m_bottom), 0, Qt::AlignVCenter);
            row->addWidget(stateLabel(QStringLiteral("macrun-running"), QStringLiteral("Running\u2026")), 0, Qt::AlignVCenter);
            row->addStretch(1);
            auto *stop = new GlassButton(QStringLiteral("Stop"), false, Mark::stop, m_bottom);
            stop->setObjectName(QStringLiteral("macrun-stop"));
            connect(stop, &QAbstractButton::clicked, this, [this] { runAction(m_actions.stop); });
            row->addWidget(stop);
            break;
        }
        case JobState::ended: {
            row->setSpacing(6);
            if (m_job.exitCode == 0) {
                m_check = new MacCheckDraw(green(), m_bottom);
                row->addWidget(m_check, 0, Qt::AlignVCenter);
            }
            m_result = plainLabel(captionMono(), m_bottom);
            m_result->setObjectName(QStringLiteral("macrun-result"));
            row->addWidget(m_result, 0, Qt::AlignVCenter);
            row->addStretch(1);
            // The code rolls in once the row is up; a run without one keeps the blank.
            if (!m_codeScheduled) {
                m_codeScheduled = true;
                QTimer::singleShot(0, this, [this] {
                    m_shownCode = m_job.exitCode;
                    m_rolledIn = true;
                    refreshResult();
                });
            }
            break;
        }
        }
        m_column->addWidget(m_bottom);
        m_bottom->show();
    }
    refreshResult();
    refreshColors();
    if (m_shake)
        m_shake->setOn(state == JobState::ended && failed(m_job) && !reduce);
    m_column->invalidate();
    updateGeometry();
    placeContent();
}

void DeviceJobCard::refreshColors()
{
    setColor(m_title, Theme::ink());
    setColor(m_command, Theme::ink());
    setColor(m_folder, Theme::muted());
    setColor(m_output->view(), Theme::ink());
    if (m_full)
        setColor(m_full->view(), Theme::ink());
    if (m_permission) {
        setColor(m_permission, Theme::danger());
        setColor(m_promptTitle, Theme::muted());
        setColor(m_systemTitle, Theme::muted());
        setColor(m_prompt->view(), Theme::ink());
        setColor(m_system->view(), Theme::ink());
    }
    if (m_stateLabel)
        setColor(m_stateLabel, Theme::muted());
    if (m_result)
        setColor(m_result, failed(m_job) ? Theme::danger() : Theme::muted());
}

int DeviceJobCard::heightForWidth(int width) const
{
    return layoutHeight(m_column, width);
}

QSize DeviceJobCard::sizeHint() const
{
    const int w = width() > 0 ? width() : 380;
    return {w, heightForWidth(w)};
}

void DeviceJobCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeContent();
}

void DeviceJobCard::placeContent()
{
    m_content->setGeometry(QRect(int(std::lround(m_shakeOffset)), 0, width(), height()));
    m_sheen->setGeometry(m_commandBlock->rect());
    update();
}

void DeviceJobCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).translated(m_shakeOffset, 0);
    ui::GlassLook look = ui::GlassLook::panel();
    look.lift = true;
    look.tint = wash();
    ui::paintGlass(p, r, 18, look);
}

void DeviceJobCard::mousePressEvent(QMouseEvent *event)
{
    event->setAccepted(bool(m_actions.open));
}

void DeviceJobCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_actions.open && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        openChat();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void DeviceJobCard::openChat()
{
    runAction(m_actions.open);
}

void DeviceJobCard::runAction(const std::function<void()> &action)
{
    if (!action)
        return;
    // The action may remove this card; it runs from a copy.
    const std::function<void()> run = action;
    run();
}

namespace {

// The store's operations on one job, each looking the store up when it runs. The card knows its
// job's kind and id.
DeviceJobCard::Actions storeActions(DeviceJobStore *owner, const DeviceJob &job)
{
    const QString id = job.id;
    const JobKind kind = DeviceJobStore::kindOf(job);
    QPointer<DeviceJobStore> store = owner;
    DeviceJobCard::Actions actions;
    actions.approve = [store, kind, id] {
        if (store)
            store->approve(kind, id);
    };
    actions.deny = [store, kind, id] {
        if (store)
            store->deny(kind, id);
    };
    actions.stop = [store, id] {
        if (store)
            store->stop(id);
    };
    actions.dismiss = [store, id] {
        if (store)
            store->dismiss(id);
    };
    return actions;
}

// While the user reads a card its job stays a card; every view of the store hears of it.
void followHold(DeviceJobStore *store, DeviceJobCard *card)
{
    if (!store)
        return;
    QObject::connect(card, &DeviceJobCard::heldChanged, store, [store, card] {
        if (HeldCards *held = HeldCards::of(store))
            held->set(card, card->key(), card->isHeld());
    });
}

std::function<bool(const QString &)> heldIn(const DeviceJobStore *store)
{
    const HeldCards *held = HeldCards::find(store);
    if (!held)
        return {};
    return [held](const QString &key) { return held->contains(key); };
}

// The card lists and the floating stack hear of holds through one registry beside the store.
void watchHolds(DeviceJobStore *store, QObject *view, const std::function<void()> &rebuild)
{
    if (store)
        QObject::connect(HeldCards::of(store), &HeldCards::changed, view, rebuild);
}

} // namespace

// ---- DeviceJobCards ---------------------------------------------------------------------------------------

DeviceJobCards::DeviceJobCards(DeviceJobStore *store, const std::optional<QString> &thread, const std::optional<Bot> &bot,
                               QWidget *parent)
    : QWidget(parent), m_store(store), m_thread(thread), m_bot(bot)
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

void DeviceJobCards::rebuild()
{
    rebuildOnce(m_rebuilding, m_rebuildAgain, [this] { rebuildNow(); });
}

void DeviceJobCards::rebuildNow()
{
    const QList<DeviceJob> jobs = cardJobs(shownJobs(m_store), m_thread, heldIn(m_store));
    syncJobViews(m_box, m_cards, jobs, [this](const DeviceJob &job) {
        auto *card = new DeviceJobCard(job, m_bot, storeActions(m_store, job), this);
        followHold(m_store, card);
        return card;
    });
    for (DeviceJobCard *card : std::as_const(m_cards))
        card->setQueued(isQueued(m_store, card->job()));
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
    m_store->showCards(this, m_thread);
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

// ---- DeviceJobChip -----------------------------------------------------------------------------------------

namespace {

// What a chip shows of a command: the card's bounded beginning, on one line.
QString chipCommand(const DeviceJob &job)
{
    QString command = preview(job.command).text;
    command.replace(u'\n', u' ');
    return command;
}

// " · exit <code> · <seconds>s"; a run without an exit code leaves the code out.
QString chipSuffix(const DeviceJob &job)
{
    QString suffix;
    if (job.exitCode)
        suffix += QStringLiteral(" \u00b7 exit ") + QString::number(*job.exitCode);
    return suffix + QStringLiteral(" \u00b7 ") + secondsText(job.seconds) + u's';
}

// The chip's whole row as one button: the terminal mark, "ran <command> · exit <code> · <s>s" with the
// command drawn in code style (shortened in its middle when the row is narrow, so the start of the
// command and the exit code stay in view), and the chevron.
class ChipRow : public QAbstractButton {
public:
    explicit ChipRow(QWidget *parent) : QAbstractButton(parent)
    {
        setFont(Theme::mono(10));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set(const DeviceJob &job, bool expanded)
    {
        // One line of the command's beginning: its line breaks are shown as spaces.
        m_command = chipCommand(job);
        m_suffix = chipSuffix(job);
        m_failed = failed(job);
        m_expanded = expanded;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {std::min(520, 40 + fm.horizontalAdvance(QStringLiteral("ran ") + m_command + m_suffix) + 8),
                std::max(20, fm.height() + 6)};
    }
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }
    // So that the chip's layout always answers for a width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return sizeHint().height(); }
    // The command as drawn at the current width.
    QString shownCommand() const
    {
        const QFontMetrics fm(font());
        const int room = width() - 16 - 6 - 12 - 6 - fm.horizontalAdvance(QStringLiteral("ran ") + m_suffix) - 8;
        return fm.elidedText(m_command, Qt::ElideMiddle, std::max(fm.horizontalAdvance(QStringLiteral("…")) + 1, room));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = m_failed ? Theme::danger() : Theme::muted();
        const QFontMetrics fm(font());
        const int h = height();
        qreal x = 0;
        paintMark(p, Mark::terminal, QRectF(x, (h - 16) / 2.0, 16, 16), color);
        x += 16 + 6;
        p.setFont(font());
        p.setPen(color);
        const int base = (h - fm.height()) / 2 + fm.ascent();
        const QString ran = QStringLiteral("ran ");
        p.drawText(QPointF(x, base), ran);
        x += fm.horizontalAdvance(ran);
        // The code span: a faint capsule behind the command, as inline code is drawn.
        const QString command = shownCommand();
        const int cw = fm.horizontalAdvance(command);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(Theme::ink(), 0.07));
        p.drawRoundedRect(QRectF(x - 2, (h - fm.height()) / 2.0 - 1, cw + 4, fm.height() + 2), 3, 3);
        p.setPen(m_failed ? color : Theme::ink());
        p.drawText(QPointF(x, base), command);
        x += cw + 2;
        p.setPen(color);
        p.drawText(QPointF(x, base), m_suffix);
        x += fm.horizontalAdvance(m_suffix) + 6;
        paintMark(p, m_expanded ? Mark::chevronUp : Mark::chevronDown, QRectF(x, (h - 12) / 2.0, 12, 12), color);
        if (showsFocus(this)) {
            p.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.6), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    QString m_command;
    QString m_suffix;
    bool m_failed = false;
    bool m_expanded = false;
};

} // namespace

DeviceJobChip::DeviceJobChip(const DeviceJob &job, QWidget *parent) : QWidget(parent), m_job(job)
{
    auto *box = new QVBoxLayout(this);
    // Clear of the trailing edge, as the chat's own lines are.
    box->setContentsMargins(0, 0, 80, 0);
    box->setSpacing(6);
    auto *row = new ChipRow(this);
    row->setObjectName(QStringLiteral("macrun-chip-") + job.id);
    connect(row, &QAbstractButton::clicked, this, &DeviceJobChip::toggle);
    m_button = row;
    box->addWidget(row, 0, Qt::AlignLeft);
    m_output = new OutputBlock(false, this);
    m_output->hide();
    box->addWidget(m_output);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    refresh();
}

QString DeviceJobChip::text(const DeviceJob &job)
{
    return QStringLiteral("ran ") + chipCommand(job) + chipSuffix(job);
}

QString DeviceJobChip::accessibleText(const DeviceJob &job)
{
    QString text = QStringLiteral("Ran on this computer: ") + chipCommand(job);
    if (job.exitCode)
        text += QStringLiteral(", exit ") + QString::number(*job.exitCode);
    return text;
}

void DeviceJobChip::setJob(const DeviceJob &job)
{
    if (job == m_job)
        return;
    m_job = job;
    refresh();
}

void DeviceJobChip::toggle()
{
    m_expanded = !m_expanded;
    refresh();
}

void DeviceJobChip::refresh()
{
    static_cast<ChipRow *>(m_button)->set(m_job, m_expanded);
    m_button->setAccessibleName(accessibleText(m_job));
    m_button->setAccessibleDescription(m_expanded ? QStringLiteral("Hide output") : QStringLiteral("Show output"));
    m_button->setToolTip(text(m_job));
    const bool show = m_expanded && m_job.output.has_value();
    if (show)
        m_output->setText(*m_job.output);
    m_output->setVisible(show);
    layout()->invalidate();
    updateGeometry();
}

int DeviceJobChip::heightForWidth(int width) const
{
    return layoutHeight(layout(), width);
}

QSize DeviceJobChip::sizeHint() const
{
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

// ---- DeviceJobChips ----------------------------------------------------------------------------------------

DeviceJobChips::DeviceJobChips(DeviceJobStore *store, const std::optional<QString> &thread, QWidget *parent)
    : QWidget(parent), m_store(store), m_thread(thread)
{
    setObjectName(QStringLiteral("macrun-chips"));
    m_box = new QVBoxLayout(this);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(6);
    if (store) {
        connect(store, &DeviceJobStore::jobsChanged, this, &DeviceJobChips::rebuild);
        watchHolds(store, this, [this] { rebuild(); });
    }
    rebuild();
}

QList<DeviceJobChip *> DeviceJobChips::chips() const
{
    QList<DeviceJobChip *> out;
    for (int i = 0; i < m_box->count(); ++i)
        if (auto *chip = qobject_cast<DeviceJobChip *>(m_box->itemAt(i)->widget()))
            out.append(chip);
    return out;
}

void DeviceJobChips::rebuild()
{
    rebuildOnce(m_rebuilding, m_rebuildAgain, [this] { rebuildNow(); });
}

void DeviceJobChips::rebuildNow()
{
    const QList<DeviceJob> jobs = chipJobs(m_store ? m_store->jobs() : QList<DeviceJob>(), m_thread, heldIn(m_store));
    syncJobViews(m_box, m_chips, jobs, [this](const DeviceJob &job) { return new DeviceJobChip(job, this); });
    updateGeometry();
}

int DeviceJobChips::heightForWidth(int width) const
{
    if (m_chips.isEmpty())
        return 0;
    return layoutHeight(m_box, width);
}

QSize DeviceJobChips::sizeHint() const
{
    if (m_chips.isEmpty())
        return {0, 0};
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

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
    }
    // The bots are the session directory's, which the board keeps up to date.
    if (session)
        connect(session, &Session::botsChanged, this, &FloatingDeviceJobs::rebuild);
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
    const auto shown = [store = m_store](const std::optional<QString> &thread) { return store && store->cardsShown(thread); };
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
    if (m_card && m_card->isHeld())
        for (const DeviceJob &k : kept)
            if (jobKey(k) == m_card->key()) {
                job = k;
                break;
            }
    if (m_card && m_card->key() != jobKey(job)) {
        m_card->hide();
        m_card->deleteLater();
        m_card = nullptr;
    }
    const std::optional<QString> botId = botIdOf(job);
    std::optional<Bot> bot;
    if (botId)
        for (const Bot &b : bots())
            if (b.id == *botId) {
                bot = b;
                break;
            }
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

QCoro::Task<> FloatingDeviceJobs::lookUpThread(QString thread)
{
    if (!m_session || m_threadBots.contains(thread) || m_asking.contains(thread))
        co_return;
    QPointer<FloatingDeviceJobs> self(this);
    m_asking.insert(thread);
    auto reply = co_await m_session->request<ThreadBot>(endpoints::thread(thread));
    if (!self)
        co_return;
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
    return m_session ? m_session->bots() : none;
}
