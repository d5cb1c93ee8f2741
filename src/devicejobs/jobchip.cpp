#include "devicejobs/jobchip.h"

#include "devicejobs/approvaltext.h"
#include "devicejobs/jobviewkit.h"
#include "ui/theme.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

using namespace devicejobs;
using namespace devicejobs::kit;

// ---- DeviceJobChip -----------------------------------------------------------------------------------------

namespace {

// What a chip shows of a command: the card's bounded beginning, on one line, hidden characters
// as escapes.
QString chipCommand(const DeviceJob &job)
{
    QString command = preview(visibleText(job.command)).text;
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

DeviceJobChips::DeviceJobChips(DeviceJobStore *store, const std::optional<QString> &thread, const QString &botId,
                               QWidget *parent)
    : QWidget(parent), m_store(store), m_thread(thread), m_botId(botId)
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
    const QList<DeviceJob> jobs = chipJobs(m_store ? m_store->jobs() : QList<DeviceJob>(), m_thread, m_botId,
                                           heldIn(m_store));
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
