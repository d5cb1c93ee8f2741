#pragma once
// The Usage & Billing pane: for an organisation, the month's tiles against the budget, the daily
// cost chart over a range the user picks, the breakdown by model, teammate, person or source, the
// most expensive conversations and the CSV export; for a member without the organisation's
// figures, their own month and teammates. Owners and admins also see the plan.

#include "client/models.h"
#include "settings/settingsenv.h"
#include "settings/usagemodel.h"

#include <QAccessible>
#include <QDateTime>
#include <QHash>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QChartView;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class UsageLoader;
namespace settingsform {
class Form;
class Section;
} // namespace settingsform

namespace usageview {

// A breakdown drawn as one grid: names, calls, tokens, the cost over its share bar and the
// average response. Painted, not built of widgets, so a thousand lines stay cheap.
// Screen readers see it as a table: the header row, then a row per line, a cell per column.
class LineTable : public QWidget {
    Q_OBJECT
public:
    explicit LineTable(QWidget *parent = nullptr);
    ~LineTable() override;
    void setLines(const QString &kind, const QList<Usage::Line> &lines);
    const QStringList &header() const { return m_header; }
    const QList<usage::TableRow> &rows() const { return m_rows; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Rows as screen readers count them: the header first; none before lines are set.
    int accessibleRowCount() const;
    int columnCount() const { return int(m_header.size()); }
    // The text of a cell (row 0: the header); empty outside the table.
    QString cellText(int row, int column) const;
    // In the table's own coordinates.
    QRect cellRect(int row, int column) const;
    QRect rowRect(int row) const;
    // The interfaces of a row (column -1) or a cell, made on first use; null outside the table.
    QAccessibleInterface *accessibleAt(int row, int column);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void measure();
    int rowHeight() const;
    int headerHeight() const;
    // The left edge and width of each column at the current width.
    std::pair<QList<int>, QList<int>> columns() const;
    int rowTop(int row) const;

    QStringList m_header;
    QList<usage::TableRow> m_rows;
    int m_nameColumns = 1;
    QList<int> m_widths;
    QHash<std::pair<int, int>, QAccessible::Id> m_accessibles;
};

// The daily cost chart: stacked bars of the service's tokens and the organisation's keys per day
// of the range, or "No usage yet" when nothing cost anything or the range runs backwards.
class DailyChart : public QWidget {
    Q_OBJECT
public:
    explicit DailyChart(QWidget *parent = nullptr);
    void setDays(const QList<usage::DayPoint> &points, const std::pair<QDateTime, QDateTime> &range);
    bool showsChart() const { return m_view != nullptr; }
    QChartView *chartView() const { return m_view; }

private:
    QVBoxLayout *m_layout;
    QLabel *m_empty;
    QChartView *m_view = nullptr;
};

} // namespace usageview

class UsagePane : public QWidget {
    Q_OBJECT
public:
    // `clock` gives now (tests pin it); none: the current local time. `usage`: figures already
    // at hand, shown until the load replaces them.
    explicit UsagePane(SettingsEnv env, std::function<QDateTime()> clock = {}, std::optional<Usage> usage = {},
                       QWidget *parent = nullptr);
    ~UsagePane() override;

    const std::optional<Usage> &usage() const;
    const QString &range() const { return m_range; }
    const QString &by() const { return m_by; }
    QString query() const;
    std::pair<QDateTime, QDateTime> rangeDates() const;
    bool personal() const;
    bool showsPlan() const;

    void setRange(const QString &range);
    void setCustomDates(const QDateTime &from, const QDateTime &to);
    // Both at once: one reload, one rebuild.
    void showRange(const QString &range, const QDateTime &from, const QDateTime &to);
    void setBy(const QString &by);

    // Asks where to save, then downloads the export of the range shown. The download goes on
    // when the pane closes.
    void exportCSV();
    // Where to save the export, asked with the file suggested (its folder the one to start in);
    // empty: cancelled. None: a save dialog.
    std::function<QString(QWidget *, const QString &suggested)> chooseFile;
    // The alert sound of a failed export. None: the desktop's.
    std::function<void()> beep;

signals:
    // After each load of the figures that ended.
    void loaded();
    // An export ended, written or not (only while the pane is there).
    void exportFinished(bool written);

private:
    void buildOrganisation();
    void buildPersonal();
    void buildPlan();
    void refresh();      // everything, after a load
    void refreshPlan();  // the role or the figures changed
    void refreshRange(); // the chart's days and the note on old figures
    void refreshTable(); // the breakdown picked
    void reload();
    void showTiles(QHBoxLayout *row, const QList<usage::Tile> &tiles);
    void showConversations();
    void syncDateEdits();

    SettingsEnv m_env;
    std::function<QDateTime()> m_clock;
    UsageLoader *m_loader = nullptr;
    QString m_range = QStringLiteral("month");
    QDateTime m_from;
    QDateTime m_to;
    QString m_by = QStringLiteral("model");
    bool m_firstLoadDone = false;

    settingsform::Form *m_form = nullptr;
    QLabel *m_loading = nullptr;
    // Organisation view
    settingsform::Section *m_orgSummary = nullptr;
    settingsform::Section *m_orgDaily = nullptr;
    settingsform::Section *m_orgBreakdown = nullptr;
    settingsform::Section *m_orgTop = nullptr;
    QHBoxLayout *m_orgTiles = nullptr;
    QButtonGroup *m_rangeGroup = nullptr;
    QWidget *m_customDates = nullptr;
    QDateEdit *m_fromEdit = nullptr;
    QDateEdit *m_toEdit = nullptr;
    QLabel *m_stale = nullptr;
    usageview::DailyChart *m_chart = nullptr;
    QButtonGroup *m_byGroup = nullptr;
    usageview::LineTable *m_table = nullptr;
    QLabel *m_tableEmpty = nullptr;
    QWidget *m_topRows = nullptr;
    QVBoxLayout *m_topLayout = nullptr;
    // Personal view
    settingsform::Section *m_mySummary = nullptr;
    settingsform::Section *m_myBots = nullptr;
    QHBoxLayout *m_myTiles = nullptr;
    usageview::LineTable *m_myTable = nullptr;
    QLabel *m_myTableEmpty = nullptr;
    // Plan
    settingsform::Section *m_plan = nullptr;
    QLabel *m_planLine = nullptr;
};
