#include "settings/usagepane.h"

#include "settings/accountpanes.h"
#include "settings/settingsform.h"
#include "settings/usageload.h"
#include "session/session.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCoroTask>
#include <QDateEdit>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QtCharts/QBarSet>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QStackedBarSeries>

#include <cmath>

using namespace settingsform;

namespace {

QLabel *secondary(const QString &text, ui::TextStyle style, QWidget *parent = nullptr)
{
    QLabel *label = plainLabel(text, parent);
    label->setFont(ui::font(style));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAccessibleName(text);
    return label;
}

// A thin bar of a fraction, tinted blue.
class ProgressLine : public QWidget {
public:
    ProgressLine(double fraction, QWidget *parent) : QWidget(parent), m_fraction(fraction)
    {
        setFixedHeight(4);
        setAccessibleName(QStringLiteral("%1%").arg(qRound(fraction * 100)));
        setObjectName(QStringLiteral("progress"));
    }
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF r = rect();
        p.setBrush(Theme::fill());
        p.drawRoundedRect(r, 2, 2);
        p.setBrush(usage::usageBlue());
        p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * m_fraction, r.height()), 2, 2);
    }

private:
    double m_fraction;
};

// One summary figure: the value, its label under it and, when given, a progress bar.
QWidget *tileWidget(const usage::Tile &tile)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("tile"));
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(10, 4, 10, 4);
    v->setSpacing(4);
    QLabel *value = plainLabel(tile.value, box);
    value->setObjectName(QStringLiteral("value"));
    // A title's size, 15 to the body's 13; the text styles are sized in pixels.
    QFont big = ui::font(ui::TextStyle::body, QFont::DemiBold);
    big.setPixelSize(std::max(1, int(std::lround(big.pixelSize() * 15.0 / 13.0))));
    value->setFont(big);
    value->setMinimumWidth(0);
    v->addWidget(value);
    QLabel *label = plainLabel(tile.label, box);
    label->setObjectName(QStringLiteral("label"));
    label->setFont(ui::font(ui::TextStyle::caption));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * 2 + 2);
    v->addWidget(label);
    if (tile.progress)
        v->addWidget(new ProgressLine(*tile.progress, box));
    v->addStretch(1);
    box->setAccessibleName(tile.label + QStringLiteral(": ") + tile.value);
    return box;
}

// The fill of the picked segment: lifted off the track on either side.
QColor pickedFill()
{
    return Theme::side() == Theme::Side::Dark ? Theme::withAlpha(Theme::ink(), 0.16) : Theme::background();
}

// One choice of a segmented control; the picked one stands out from the track under it.
class Segment : public QAbstractButton {
public:
    Segment(const QString &text, QWidget *parent) : QAbstractButton(parent)
    {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setFont(ui::font(ui::TextStyle::callout, QFont::Medium));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(text()) + 24, fontMetrics().height() + 12};
    }
    QSize minimumSizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(text()) + 8, sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) {
            p.setPen(QPen(Theme::line(), 1));
            p.setBrush(pickedFill());
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        } else if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::hover());
            p.drawRoundedRect(r, 5, 5);
        }
        if (hasFocus()) {
            p.setPen(QPen(Theme::accent(), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, 5, 5);
        }
        p.setPen(isEnabled() ? Theme::ink() : Theme::muted());
        p.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width() - 8));
    }
};

// The track the segments sit on.
class SegmentTrack : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::fill());
        p.drawRoundedRect(QRectF(contentsRect()), 7, 7);
    }
};

// A row of exclusive choices drawn as one segmented control.
QWidget *segmented(const QString &title, const QList<std::pair<QString, QString>> &choices, const QString &current,
                   QButtonGroup **group, QWidget *parent)
{
    auto *row = new SegmentTrack(parent);
    row->setAccessibleName(title);
    row->setContentsMargins(0, 6, 0, 6);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(1, 1, 1, 1);
    h->setSpacing(0);
    *group = new QButtonGroup(row);
    (*group)->setExclusive(true);
    for (int i = 0; i < choices.size(); ++i) {
        auto *b = new Segment(choices[i].second, row);
        b->setObjectName(title.toLower() + u':' + choices[i].first);
        b->setChecked(choices[i].first == current);
        b->setProperty("tag", choices[i].first);
        (*group)->addButton(b, i);
        h->addWidget(b, 1);
    }
    return row;
}

QFrame *vDivider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFixedWidth(1);
    line->setForegroundRole(QPalette::Midlight);
    return line;
}

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// A step of 1, 2 or 5 times a power of ten that splits `top` into a few marks.
double niceStep(double top)
{
    if (!(top > 0) || !std::isfinite(top))
        return 1;
    const double raw = top / 4;
    const double power = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * power >= raw)
            return m * power;
    return 10 * power;
}

} // namespace

namespace usageview {

// ---- LineTable

namespace {
constexpr int columnGap = 12;
constexpr int rowGap = 8;
constexpr int barHeight = 3;
constexpr int costGap = 3;
} // namespace

namespace {

// A row (column -1) or a cell of the table as screen readers see it, found again by its place:
// it reads what the table shows there now.
class LineTablePartAccessible : public QAccessibleInterface {
public:
    LineTablePartAccessible(LineTable *table, int row, int column) : m_table(table), m_row(row), m_column(column) {}

    bool isRow() const { return m_column < 0; }
    int row() const { return m_row; }
    int column() const { return m_column; }

    bool isValid() const override
    {
        return m_table && m_row < m_table->accessibleRowCount() && m_column < m_table->columnCount();
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_table ? m_table->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        if (!m_table)
            return nullptr;
        return isRow() ? QAccessible::queryAccessibleInterface(m_table.data()) : m_table->accessibleAt(m_row, -1);
    }
    QAccessibleInterface *child(int index) const override
    {
        return isRow() && m_table ? m_table->accessibleAt(m_row, index) : nullptr;
    }
    int childCount() const override { return isRow() && isValid() ? m_table->columnCount() : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *cell = dynamic_cast<const LineTablePartAccessible *>(child);
        return isRow() && cell && !cell->isRow() && cell->row() == m_row && cell->isValid() ? cell->column() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int c = 0; c < childCount(); ++c)
            if (QAccessibleInterface *cell = child(c); cell && cell->rect().contains(x, y))
                return cell;
        return nullptr;
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name) {
            if (!isRow())
                return m_table->cellText(m_row, m_column);
            QStringList cells;
            for (int c = 0; c < m_table->columnCount(); ++c)
                cells << m_table->cellText(m_row, c);
            return cells.join(QStringLiteral(", "));
        }
        // A cell says which column it stands in.
        if (t == QAccessible::Description && !isRow() && m_row > 0)
            return m_table->cellText(0, m_column);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = isRow() ? m_table->rowRect(m_row) : m_table->cellRect(m_row, m_column);
        return {m_table->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override
    {
        if (isRow())
            return QAccessible::Row;
        return m_row == 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        s.invalid = !isValid();
        s.offscreen = !isValid()
                      || m_table->visibleRegion().boundingRect().intersected(m_table->rowRect(m_row)).isEmpty();
        return s;
    }

private:
    QPointer<LineTable> m_table;
    int m_row;
    int m_column;
};

class LineTableAccessible : public QAccessibleWidget {
public:
    explicit LineTableAccessible(LineTable *table) : QAccessibleWidget(table, QAccessible::Table) {}

    LineTable *table() const { return static_cast<LineTable *>(widget()); }

    int childCount() const override { return table()->accessibleRowCount(); }
    QAccessibleInterface *child(int index) const override { return table()->accessibleAt(index, -1); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *row = dynamic_cast<const LineTablePartAccessible *>(child);
        return row && row->isRow() && row->isValid() ? row->row() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint at = table()->mapFromGlobal(QPoint(x, y));
        for (int r = 0; r < childCount(); ++r)
            if (table()->rowRect(r).contains(at))
                return child(r);
        return nullptr;
    }
};

QAccessibleInterface *lineTableAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("usageview::LineTable") && object && object->isWidgetType())
        return new LineTableAccessible(static_cast<LineTable *>(object));
    return nullptr;
}

} // namespace

LineTable::LineTable(QWidget *parent) : QWidget(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(lineTableAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setFont(ui::font(ui::TextStyle::callout));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Breakdown"));
}

LineTable::~LineTable()
{
    for (const QAccessible::Id id : std::as_const(m_accessibles))
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface *LineTable::accessibleAt(int row, int column)
{
    if (row < 0 || row >= accessibleRowCount() || column < -1 || column >= columnCount())
        return nullptr;
    const std::pair key{row, column};
    if (const auto it = m_accessibles.constFind(key); it != m_accessibles.constEnd())
        return QAccessible::accessibleInterface(*it);
    auto *part = new LineTablePartAccessible(this, row, column);
    m_accessibles.insert(key, QAccessible::registerAccessibleInterface(part));
    return part;
}

void LineTable::setLines(const QString &kind, const QList<Usage::Line> &lines)
{
    m_header = usage::tableHeader(kind);
    m_nameColumns = kind == QLatin1String("model") ? 2 : 1;
    m_rows = usage::table(kind, lines);
    measure();
    // Rows and cells past the new end go; the others read the new lines where they stand.
    for (auto it = m_accessibles.begin(); it != m_accessibles.end();) {
        if (it.key().first >= accessibleRowCount() || it.key().second >= columnCount()) {
            QAccessible::deleteAccessibleInterface(it.value());
            it = m_accessibles.erase(it);
        } else {
            ++it;
        }
    }
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent reset(this, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&reset);
    }
    updateGeometry();
    update();
}

int LineTable::rowHeight() const
{
    return QFontMetrics(font()).height() + costGap + barHeight;
}

int LineTable::headerHeight() const
{
    return QFontMetrics(ui::font(ui::TextStyle::caption)).height();
}

namespace {

// Widths of the table's texts in one font, measured once per shape: every digit counts as the
// font's widest, so that figures of the same form ("1,843" and "2,210") are shaped once. Where
// the digits are all of one width, as the table's figures are meant to be, that is their width.
class TextWidths {
public:
    explicit TextWidths(const QFont &font) : m_metrics(font)
    {
        const QFontMetricsF exact(font);
        for (char16_t d = u'1'; d <= u'9'; ++d)
            if (exact.horizontalAdvance(QChar(d)) > exact.horizontalAdvance(m_digit))
                m_digit = QChar(d);
    }

    int operator()(const QString &text)
    {
        QString shape = text;
        for (QChar &c : shape)
            if (c >= u'0' && c <= u'9')
                c = m_digit;
        auto known = m_known.constFind(shape);
        if (known == m_known.cend())
            known = m_known.insert(shape, m_metrics.horizontalAdvance(shape));
        return *known;
    }

private:
    QFontMetrics m_metrics;
    QChar m_digit = u'0';
    QHash<QString, int> m_known;
};

} // namespace

void LineTable::measure()
{
    m_widths = QList<int>(m_header.size(), 0);
    if (m_header.size() < m_nameColumns + 4)
        return; // nothing set yet
    TextWidths width(font());
    const QFontMetrics hm(ui::font(ui::TextStyle::caption));
    for (int c = 0; c < m_header.size(); ++c)
        m_widths[c] = hm.horizontalAdvance(m_header[c]);
    for (const usage::TableRow &row : std::as_const(m_rows)) {
        for (int c = 0; c < m_nameColumns && c < row.names.size(); ++c)
            m_widths[c] = std::max(m_widths[c], width(row.names[c]));
        const QString *cells[] = {&row.calls, &row.tokens, &row.cost, &row.avg};
        for (int i = 0; i < 4; ++i)
            m_widths[m_nameColumns + i] = std::max(m_widths[m_nameColumns + i], width(*cells[i]));
    }
    m_widths[m_nameColumns + 2] = std::max(m_widths[m_nameColumns + 2], int(usage::shareBarWidth));
    // Names never push the figures out of view: they give way and are elided.
    for (int c = 0; c < m_nameColumns; ++c)
        m_widths[c] = std::min(m_widths[c], 220);
}

QSize LineTable::sizeHint() const
{
    int w = 0;
    for (int c : m_widths)
        w += c + columnGap;
    return {w, headerHeight() + int(m_rows.size()) * (rowHeight() + rowGap) + rowGap};
}

QSize LineTable::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void LineTable::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        measure();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

std::pair<QList<int>, QList<int>> LineTable::columns() const
{
    // The figures keep their measured widths; the name columns share what is left.
    int figures = 0;
    for (int c = m_nameColumns; c < m_widths.size(); ++c)
        figures += m_widths[c] + columnGap;
    int names = 0;
    for (int c = 0; c < m_nameColumns; ++c)
        names += m_widths[c];
    const int nameSpace = std::max(0, width() - figures - columnGap * (m_nameColumns - 1));
    QList<int> widths = m_widths;
    for (int c = 0; c < m_nameColumns; ++c)
        widths[c] = names > 0 ? std::max(nameSpace * m_widths[c] / std::max(names, 1), nameSpace / (2 * m_nameColumns))
                              : nameSpace / m_nameColumns;
    QList<int> x(widths.size(), 0);
    for (int c = 1; c < widths.size(); ++c)
        x[c] = x[c - 1] + widths[c - 1] + columnGap;
    return {x, widths};
}

int LineTable::rowTop(int row) const
{
    return row == 0 ? 0 : headerHeight() + rowGap + (row - 1) * (rowHeight() + rowGap);
}

int LineTable::accessibleRowCount() const
{
    return m_widths.size() < m_nameColumns + 4 ? 0 : 1 + int(m_rows.size());
}

QString LineTable::cellText(int row, int column) const
{
    if (row < 0 || row >= accessibleRowCount() || column < 0 || column >= columnCount())
        return {};
    if (row == 0)
        return m_header[column];
    const usage::TableRow &line = m_rows[row - 1];
    if (column < m_nameColumns)
        return column < line.names.size() ? line.names[column] : QString();
    const QString *figures[] = {&line.calls, &line.tokens, &line.cost, &line.avg};
    return *figures[column - m_nameColumns];
}

QRect LineTable::rowRect(int row) const
{
    if (row < 0 || row >= accessibleRowCount())
        return {};
    return {0, rowTop(row), width(), row == 0 ? headerHeight() : rowHeight()};
}

QRect LineTable::cellRect(int row, int column) const
{
    if (column < 0 || column >= columnCount())
        return {};
    const QRect r = rowRect(row);
    const auto [x, widths] = columns();
    return r.isNull() ? QRect() : QRect(x[column], r.top(), widths[column], r.height());
}

void LineTable::paintEvent(QPaintEvent *event)
{
    if (m_widths.size() < m_nameColumns + 4)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    const QColor muted = palette().color(QPalette::PlaceholderText);
    const std::pair<QList<int>, QList<int>> layout = columns();
    const QList<int> &x = layout.first;
    const QList<int> &widths = layout.second;
    const auto cellRect = [&](int c, int top, int h) { return QRect(x[c], top, widths[c], h); };

    p.setFont(ui::font(ui::TextStyle::caption));
    p.setPen(muted);
    const int hh = headerHeight();
    for (int c = 0; c < m_header.size(); ++c)
        p.drawText(cellRect(c, 0, hh), int((c < m_nameColumns ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter),
                   m_header[c]);

    p.setFont(font());
    const QFontMetrics fm(font());
    const int rh = rowHeight();
    const int first = std::max(0, (event->rect().top() - hh - rowGap) / (rh + rowGap));
    const int last = std::min(int(m_rows.size()) - 1, (event->rect().bottom() - hh) / (rh + rowGap) + 1);
    for (int i = first; i <= last; ++i) {
        const usage::TableRow &row = m_rows[i];
        const int top = hh + rowGap + i * (rh + rowGap);
        p.setPen(ink);
        for (int c = 0; c < m_nameColumns && c < row.names.size(); ++c)
            p.drawText(cellRect(c, top, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(row.names[c], Qt::ElideRight, widths[c]));
        const int n = m_nameColumns;
        p.drawText(cellRect(n, top, fm.height()), Qt::AlignRight | Qt::AlignVCenter, row.calls);
        p.drawText(cellRect(n + 1, top, fm.height()), Qt::AlignRight | Qt::AlignVCenter, row.tokens);
        p.drawText(cellRect(n + 2, top, fm.height()), Qt::AlignRight | Qt::AlignVCenter, row.cost);
        p.drawText(cellRect(n + 3, top, fm.height()), Qt::AlignRight | Qt::AlignVCenter, row.avg);
        // The share bar under the cost, at the column's trailing edge.
        const QRectF track(x[n + 2] + widths[n + 2] - usage::shareBarWidth, top + fm.height() + costGap,
                           usage::shareBarWidth, barHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(muted, 0.25));
        p.drawRoundedRect(track, 1.5, 1.5);
        if (row.bar > 0) {
            p.setBrush(usage::usageBlue());
            p.drawRoundedRect(QRectF(track.left(), track.top(), row.bar, barHeight), 1.5, 1.5);
        }
    }
}

// ---- DailyChart

DailyChart::DailyChart(QWidget *parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_empty = secondary(QStringLiteral("No usage yet"), ui::TextStyle::body, this);
    m_empty->setObjectName(QStringLiteral("chartEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(120);
    m_layout->addWidget(m_empty);
}

void DailyChart::setDays(const QList<usage::DayPoint> &points, const std::pair<QDateTime, QDateTime> &range)
{
    delete m_view;
    m_view = nullptr;
    const QList<QDate> days = usage::chartDays(range);
    if (days.isEmpty() || !usage::anyCost(points)) {
        m_empty->show();
        return;
    }
    m_empty->hide();

    QHash<QDate, int> index;
    index.reserve(days.size());
    for (int i = 0; i < days.size(); ++i)
        index.insert(days[i], i);
    QList<qreal> platform(days.size(), 0), byo(days.size(), 0);
    for (const usage::DayPoint &point : points) {
        const auto at = index.constFind(point.date);
        if (at == index.cend())
            continue; // a day of the range before this one
        platform[*at] += point.platform;
        byo[*at] += point.byo;
    }
    double top = 0;
    for (int i = 0; i < days.size(); ++i)
        top = std::max(top, std::max(platform[i], 0.0) + std::max(byo[i], 0.0));

    auto *blue = new QBarSet(QStringLiteral("Vantrel Bot tokens"));
    blue->setColor(usage::usageBlue());
    blue->setBorderColor(usage::usageBlue());
    blue->append(platform);
    auto *grey = new QBarSet(QStringLiteral("Your keys"));
    grey->setColor(usage::ownKeysGrey());
    grey->setBorderColor(usage::ownKeysGrey());
    grey->append(byo);
    auto *series = new QStackedBarSeries;
    series->append(blue);
    series->append(grey);
    series->setBarWidth(0.7);

    auto *chart = new QChart;
    chart->addSeries(series);
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 4, 16, 0)); // room for the last day's label
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setAnimationOptions(QChart::NoAnimation);

    const QColor muted = palette().color(QPalette::PlaceholderText);
    const QFont labels = ui::font(ui::TextStyle::caption);

    auto *x = new QCategoryAxis;
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x->setRange(-0.5, double(days.size()) - 0.5);
    const int step = std::max<int>(1, int(std::ceil(double(days.size()) / 6.0)));
    const QLocale locale;
    for (int i = 0; i < days.size(); i += step)
        x->append(locale.toString(days[i], QStringLiteral("MMM d")), i);
    x->setGridLineVisible(false);
    x->setLabelsFont(labels);
    x->setLabelsColor(muted);
    x->setLinePenColor(Theme::hairline());
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);

    auto *y = new QCategoryAxis;
    y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    const double dy = niceStep(top);
    const int marks = std::max(1, int(std::ceil(top / dy)));
    for (int i = 0; i <= marks; ++i)
        y->append(usage::money(i * dy), i * dy);
    y->setRange(0, marks * dy);
    y->setLabelsFont(labels);
    y->setLabelsColor(muted);
    y->setGridLineColor(Theme::hairline());
    y->setLineVisible(false);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);

    m_view = new QChartView(chart, this);
    // A few hundred bars that nobody picks: the scene's lookup index would only cost building
    // and tearing down.
    m_view->scene()->setItemIndexMethod(QGraphicsScene::NoIndex);
    m_view->setObjectName(QStringLiteral("dailyChart"));
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setFixedHeight(140);
    // The section's card shows through.
    m_view->setAutoFillBackground(false);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setFrameShape(QFrame::NoFrame);
    m_layout->addWidget(m_view);
}

} // namespace usageview

// ---- UsagePane

UsagePane::UsagePane(SettingsEnv env, std::function<QDateTime()> clock, std::optional<Usage> usage, QWidget *parent)
    : QWidget(parent), m_env(std::move(env)), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTime(); };
    const QDateTime now = m_clock();
    m_from = usage::monthStart(now);
    m_to = now;
    m_loader = new UsageLoader(m_env.session, this);
    if (usage) {
        m_loader->seed(std::move(*usage));
        m_firstLoadDone = true;
    }
    connect(m_loader, &UsageLoader::loaded, this, [this] {
        m_firstLoadDone = true;
        refresh();
        emit loaded();
    });

    m_form = new Form;
    m_form->inScrollArea(this);
    Section *status = m_form->addSection();
    m_loading = secondaryLabel(QStringLiteral("Loading\u2026"));
    m_loading->setObjectName(QStringLiteral("loading"));
    status->addWidget(m_loading);
    m_form->setProperty("status", QVariant::fromValue(static_cast<QObject *>(status)));
    buildOrganisation();
    buildPersonal();
    buildPlan();
    if (m_env.session)
        connect(m_env.session->account(), &Account::meChanged, this, [this] { refreshPlan(); });
    refresh();
    reload();
}

UsagePane::~UsagePane() = default;

const std::optional<Usage> &UsagePane::usage() const
{
    return m_loader->usage();
}

std::pair<QDateTime, QDateTime> UsagePane::rangeDates() const
{
    return usage::rangeDates(m_range, m_from, m_to, m_clock());
}

QString UsagePane::query() const
{
    return usage::query(rangeDates());
}

bool UsagePane::personal() const
{
    return usage::isPersonal(usage());
}

bool UsagePane::showsPlan() const
{
    return m_env.session && usage::showsPlan(m_env.session->account()->me());
}

void UsagePane::reload()
{
    m_loader->load(query());
}

void UsagePane::setRange(const QString &range)
{
    showRange(range, m_from, m_to);
}

void UsagePane::setCustomDates(const QDateTime &from, const QDateTime &to)
{
    showRange(m_range, from, to);
}

void UsagePane::showRange(const QString &range, const QDateTime &from, const QDateTime &to)
{
    const QString before = query();
    m_range = range;
    m_from = from;
    m_to = to;
    for (QAbstractButton *b : m_rangeGroup->buttons())
        if (b->property("tag").toString() == range)
            b->setChecked(true);
    syncDateEdits();
    // Dates moved under another range change nothing; only a new query reloads.
    if (query() != before)
        reload();
    // The figures stay until the reply; only the chart's days follow the range at once.
    refreshRange();
}

void UsagePane::setBy(const QString &by)
{
    m_by = by;
    for (QAbstractButton *b : m_byGroup->buttons())
        if (b->property("tag").toString() == by)
            b->setChecked(true);
    refreshTable();
}

void UsagePane::refreshPlan()
{
    m_form->setSectionVisible(m_plan, showsPlan());
    m_planLine->setText(usage::planLine(usage()));
    m_planLine->setAccessibleName(m_planLine->text());
}

void UsagePane::refreshRange()
{
    if (personal())
        return;
    m_stale->setVisible(m_loader->stale());
    m_chart->setDays(usage::dayPoints(usage()), rangeDates());
}

void UsagePane::refreshTable()
{
    if (personal())
        return;
    const QList<Usage::Line> lines = usage::lines(usage(), m_by);
    m_table->setLines(m_by, lines);
    m_table->setVisible(!lines.isEmpty());
    m_tableEmpty->setVisible(lines.isEmpty());
}

void UsagePane::syncDateEdits()
{
    const bool custom = m_range == QLatin1String("custom");
    m_customDates->setVisible(custom);
    const QSignalBlocker a(m_fromEdit), b(m_toEdit);
    m_fromEdit->setDate(m_from.date());
    // "To" offers no day before "From"; a range already reversed is left as it is.
    m_toEdit->setMinimumDate(std::min(m_from.date(), m_to.date()));
    m_toEdit->setDate(m_to.date());
}

void UsagePane::buildOrganisation()
{
    // What the team spends, and the export.
    m_orgSummary = m_form->addSection();
    m_orgSummary->setObjectName(QStringLiteral("organisation"));
    auto *head = new QWidget;
    auto *hh = new QHBoxLayout(head);
    hh->setContentsMargins(0, 6, 0, 6);
    QLabel *intro =
        noteLabel(QStringLiteral("What your team spends on models, on Vantrel Bot tokens and on your own keys."), head);
    intro->setObjectName(QStringLiteral("header"));
    hh->addWidget(intro, 1);
    auto *exportButton = new QPushButton(QStringLiteral("Export CSV\u2026"), head);
    exportButton->setObjectName(QStringLiteral("exportCSV"));
    exportButton->setAutoDefault(false);
    connect(exportButton, &QPushButton::clicked, this, [this] { exportCSV(); });
    hh->addWidget(exportButton, 0, Qt::AlignVCenter);
    m_orgSummary->addWidget(head);
    auto *tiles = new QWidget;
    tiles->setObjectName(QStringLiteral("tiles"));
    m_orgTiles = new QHBoxLayout(tiles);
    m_orgTiles->setContentsMargins(0, 4, 0, 8);
    m_orgTiles->setSpacing(0);
    m_orgSummary->addWidget(tiles);

    // The range and the daily chart.
    m_orgDaily = m_form->addSection(QStringLiteral("Daily cost"));
    QList<std::pair<QString, QString>> ranges;
    for (const usage::RangeChoice &c : usage::rangeChoices)
        ranges << std::pair{QString::fromLatin1(c.tag), QString::fromLatin1(c.title)};
    m_orgDaily->addWidget(segmented(QStringLiteral("Range"), ranges, m_range, &m_rangeGroup, nullptr));
    connect(m_rangeGroup, &QButtonGroup::buttonClicked, this,
            [this](QAbstractButton *b) { setRange(b->property("tag").toString()); });
    m_customDates = new QWidget;
    auto *dates = new QGridLayout(m_customDates);
    dates->setContentsMargins(0, 4, 0, 4);
    m_fromEdit = new QDateEdit(m_customDates);
    m_fromEdit->setObjectName(QStringLiteral("from"));
    m_fromEdit->setAccessibleName(QStringLiteral("From"));
    m_fromEdit->setCalendarPopup(true);
    m_toEdit = new QDateEdit(m_customDates);
    m_toEdit->setObjectName(QStringLiteral("to"));
    m_toEdit->setAccessibleName(QStringLiteral("To"));
    m_toEdit->setCalendarPopup(true);
    dates->addWidget(plainLabel(QStringLiteral("From"), m_customDates), 0, 0);
    dates->addWidget(m_fromEdit, 0, 1);
    dates->addWidget(plainLabel(QStringLiteral("To"), m_customDates), 1, 0);
    dates->addWidget(m_toEdit, 1, 1);
    dates->setColumnStretch(2, 1);
    connect(m_fromEdit, &QDateEdit::dateChanged, this,
            [this](QDate d) { setCustomDates(QDateTime(d, m_from.time(), m_from.timeZone()), m_to); });
    connect(m_toEdit, &QDateEdit::dateChanged, this,
            [this](QDate d) { setCustomDates(m_from, QDateTime(d, m_to.time(), m_to.timeZone())); });
    m_orgDaily->addWidget(m_customDates);
    m_stale = noteLabel(QStringLiteral("Couldn't load this range"));
    m_stale->setObjectName(QStringLiteral("stale"));
    m_stale->hide();
    m_orgDaily->addWidget(m_stale);
    auto *legend = new QWidget;
    legend->setObjectName(QStringLiteral("legend"));
    auto *lh = new QHBoxLayout(legend);
    lh->setContentsMargins(0, 4, 0, 0);
    lh->setSpacing(12);
    lh->addStretch(1);
    const std::pair<QString, QColor> series[] = {{QStringLiteral("Vantrel Bot tokens"), usage::usageBlue()},
                                                 {QStringLiteral("Your keys"), usage::ownKeysGrey()}};
    for (const auto &[name, colour] : series) {
        auto *entry = new QHBoxLayout;
        entry->setSpacing(4);
        auto *dot = new QLabel(legend);
        dot->setFixedSize(8, 8);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(colour.name()));
        entry->addWidget(dot, 0, Qt::AlignVCenter);
        entry->addWidget(secondary(name, ui::TextStyle::caption, legend), 0, Qt::AlignVCenter);
        lh->addLayout(entry);
    }
    auto *chartBox = new QWidget;
    auto *cv = new QVBoxLayout(chartBox);
    cv->setContentsMargins(0, 0, 0, 8);
    cv->setSpacing(8);
    cv->addWidget(legend);
    m_chart = new usageview::DailyChart(chartBox);
    cv->addWidget(m_chart);
    m_orgDaily->addWidget(chartBox);
    syncDateEdits();

    // The breakdown.
    m_orgBreakdown = m_form->addSection(QStringLiteral("Breakdown"));
    QList<std::pair<QString, QString>> kinds;
    for (const usage::BreakdownChoice &c : usage::breakdownChoices)
        kinds << std::pair{QString::fromLatin1(c.tag), QString::fromLatin1(c.title)};
    m_orgBreakdown->addWidget(segmented(QStringLiteral("Breakdown"), kinds, m_by, &m_byGroup, nullptr));
    connect(m_byGroup, &QButtonGroup::buttonClicked, this,
            [this](QAbstractButton *b) { setBy(b->property("tag").toString()); });
    auto *tableBox = new QWidget;
    auto *tv = new QVBoxLayout(tableBox);
    tv->setContentsMargins(0, 4, 0, 4);
    m_table = new usageview::LineTable(tableBox);
    m_table->setObjectName(QStringLiteral("breakdown"));
    tv->addWidget(m_table);
    m_tableEmpty = secondaryLabel(QStringLiteral("No usage yet"), tableBox);
    m_tableEmpty->setObjectName(QStringLiteral("breakdownEmpty"));
    tv->addWidget(m_tableEmpty);
    m_orgBreakdown->addWidget(tableBox);

    // The most expensive conversations.
    m_orgTop = m_form->addSection(QStringLiteral("Most expensive conversations"));
    m_topRows = new QWidget;
    m_topRows->setObjectName(QStringLiteral("conversations"));
    m_topLayout = new QVBoxLayout(m_topRows);
    m_topLayout->setContentsMargins(0, 0, 0, 0);
    m_topLayout->setSpacing(0);
    m_orgTop->addWidget(m_topRows);
}

void UsagePane::buildPersonal()
{
    m_mySummary = m_form->addSection(QStringLiteral("What your chats with teammates cost this month."));
    m_mySummary->setObjectName(QStringLiteral("personal"));
    auto *tiles = new QWidget;
    tiles->setObjectName(QStringLiteral("myTiles"));
    m_myTiles = new QHBoxLayout(tiles);
    m_myTiles->setContentsMargins(0, 8, 0, 8);
    m_myTiles->setSpacing(0);
    m_mySummary->addWidget(tiles);
    m_myBots = m_form->addSection(QStringLiteral("By teammate"));
    auto *tableBox = new QWidget;
    auto *tv = new QVBoxLayout(tableBox);
    tv->setContentsMargins(0, 8, 0, 4);
    m_myTable = new usageview::LineTable(tableBox);
    m_myTable->setObjectName(QStringLiteral("myBreakdown"));
    tv->addWidget(m_myTable);
    m_myTableEmpty = secondaryLabel(QStringLiteral("No usage yet"), tableBox);
    m_myTableEmpty->setObjectName(QStringLiteral("myBreakdownEmpty"));
    tv->addWidget(m_myTableEmpty);
    m_myBots->addWidget(tableBox);
}

void UsagePane::buildPlan()
{
    m_plan = m_form->addSection(QStringLiteral("Plan"));
    m_plan->setObjectName(QStringLiteral("plan"));
    auto *manage = new QPushButton(QStringLiteral("Manage Plan \u2197"));
    manage->setObjectName(QStringLiteral("managePlan"));
    manage->setAccessibleName(QStringLiteral("Manage Plan"));
    manage->setAutoDefault(false);
    connect(manage, &QPushButton::clicked, this,
            [this] { m_env.open(webAppUrl(QStringLiteral("/app/settings/usage"))); });
    QWidget *row = m_plan->addRow(QStringLiteral("Current plan"), manage);
    m_planLine = row->findChild<QLabel *>();
    m_planLine->setObjectName(QStringLiteral("planLine"));
}

void UsagePane::showTiles(QHBoxLayout *row, const QList<usage::Tile> &tiles)
{
    clearLayout(row);
    for (int i = 0; i < tiles.size(); ++i) {
        if (i > 0)
            row->addWidget(vDivider());
        row->addWidget(tileWidget(tiles[i]), 1);
    }
}

void UsagePane::showConversations()
{
    clearLayout(m_topLayout);
    const QList<usage::Conversation> rows = usage::conversations(usage());
    if (rows.isEmpty()) {
        QLabel *none = secondaryLabel(QStringLiteral("No conversations yet."), m_topRows);
        none->setObjectName(QStringLiteral("noConversations"));
        m_topLayout->addWidget(none);
        return;
    }
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto *line = new QFrame(m_topRows);
            line->setFrameShape(QFrame::HLine);
            line->setFixedHeight(1);
            line->setForegroundRole(QPalette::Midlight);
            m_topLayout->addWidget(line);
        }
        auto *row = new QWidget(m_topRows);
        row->setObjectName(QStringLiteral("conversation:%1").arg(i));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 6, 0, 6);
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        auto *title = new ui::LinesLabel(1, row);
        title->setObjectName(QStringLiteral("title"));
        title->setText(rows[i].title);
        title->setAccessibleName(rows[i].title);
        text->addWidget(title);
        QLabel *detail = secondary(rows[i].detail, ui::TextStyle::caption, row);
        detail->setObjectName(QStringLiteral("detail"));
        text->addWidget(detail);
        h->addLayout(text, 1);
        QLabel *cost = plainLabel(rows[i].cost, row);
        cost->setObjectName(QStringLiteral("cost"));
        cost->setFont(ui::font(ui::TextStyle::body, QFont::DemiBold));
        h->addWidget(cost, 0, Qt::AlignRight | Qt::AlignVCenter);
        m_topLayout->addWidget(row);
    }
}

void UsagePane::refresh()
{
    const bool mine = personal();
    m_loading->setVisible(!m_firstLoadDone);
    if (auto *status = qobject_cast<Section *>(m_form->property("status").value<QObject *>()))
        m_form->setSectionVisible(status, !m_firstLoadDone);
    for (Section *s : {m_orgSummary, m_orgDaily, m_orgBreakdown, m_orgTop})
        m_form->setSectionVisible(s, !mine);
    for (Section *s : {m_mySummary, m_myBots})
        m_form->setSectionVisible(s, mine);
    refreshPlan();

    if (mine) {
        showTiles(m_myTiles, usage::personalTiles(usage()));
        const QList<Usage::Line> bots = usage::lines(usage(), QStringLiteral("bot"));
        m_myTable->setLines(QStringLiteral("bot"), bots);
        m_myTable->setVisible(!bots.isEmpty());
        m_myTableEmpty->setVisible(bots.isEmpty());
        return;
    }
    showTiles(m_orgTiles, usage::organisationTiles(usage()));
    refreshRange();
    refreshTable();
    showConversations();
}

void UsagePane::exportCSV()
{
    // In the documents folder, not wherever the last dialog of the process was left.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString suggested = QDir(folder).filePath(QStringLiteral("usage.csv"));
    const QString path = chooseFile ? chooseFile(this, suggested) : [this, &folder, &suggested] {
        QFileDialog dialog(this, QStringLiteral("Export CSV"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("Comma-separated values (*.csv)"));
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        dialog.setDirectory(folder);
        dialog.selectFile(suggested);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                       : QString();
    }();
    if (path.isEmpty())
        return;
    // The range shown now, whether its figures have arrived or not.
    const QUrl source = usageexport::address(query());
    QPointer<QNetworkAccessManager> network = m_env.session ? m_env.session->network() : nullptr;
    std::function<void()> sound = beep ? beep : [] { QApplication::beep(); };
    QPointer<UsagePane> self(this);
    [](QPointer<UsagePane> pane, QPointer<QNetworkAccessManager> net, QUrl url, QString file,
       std::function<void()> alert) -> QCoro::Task<> {
        const bool written = co_await usageexport::download(net, url, file, alert);
        if (pane)
            emit pane->exportFinished(written);
    }(self, network, source, path, sound);
}
