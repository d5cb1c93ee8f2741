#include "settings/settingsview.h"

#include "mascot/botcharacter.h"
#include "session/session.h"
#include "settings/accountpanes.h"
#include "settings/appversion.h"
#include "settings/generalpane.h"
#include "settings/notificationspane.h"
#include "settings/settingsform.h"
#include "settings/thiscomputerpane.h"
#include "settings/updatespane.h"
#include "settings/usagepane.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/scrollbar.h"
#include "ui/theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int paneRole = Qt::UserRole + 1;

// The white symbol of a pane, drawn in a 22-point tile.
void paintSymbol(QPainter &p, SettingsPane pane, const QRectF &r)
{
    p.save();
    p.translate(r.topLeft());
    p.scale(r.width() / 22.0, r.height() / 22.0);
    const QColor white(Qt::white);
    p.setPen(QPen(white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (pane) {
    case SettingsPane::general:
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(11, 11);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, -5), QPointF(0, -7));
            p.restore();
        }
        p.drawEllipse(QPointF(11, 11), 4.5, 4.5);
        p.drawEllipse(QPointF(11, 11), 1.6, 1.6);
        break;
    case SettingsPane::notifications: {
        QPainterPath bell;
        bell.moveTo(6, 15);
        bell.cubicTo(7, 13, 6.5, 6, 11, 6);
        bell.cubicTo(15.5, 6, 15, 13, 16, 15);
        bell.closeSubpath();
        p.setBrush(white);
        p.drawPath(bell);
        p.drawEllipse(QPointF(11, 16.8), 1.3, 1.3);
        break;
    }
    case SettingsPane::devices:
        p.drawRoundedRect(QRectF(4, 6, 10, 7), 1, 1);
        p.drawLine(QPointF(3, 15), QPointF(15, 15));
        p.drawRoundedRect(QRectF(15.5, 8, 4, 8), 1, 1);
        break;
    case SettingsPane::thisMac:
        p.drawRoundedRect(QRectF(4, 5, 14, 10), 1.5, 1.5);
        p.drawLine(QPointF(11, 15), QPointF(11, 17));
        p.drawLine(QPointF(8, 17.5), QPointF(14, 17.5));
        break;
    case SettingsPane::memory:
        p.drawEllipse(QRectF(5, 5, 12, 11));
        p.drawLine(QPointF(11, 5.5), QPointF(11, 15.5));
        p.drawArc(QRectF(7, 8, 4, 4), 90 * 16, 180 * 16);
        p.drawArc(QRectF(11, 8, 4, 4), -90 * 16, 180 * 16);
        break;
    case SettingsPane::connectors: {
        QPainterPath piece;
        piece.addRoundedRect(QRectF(5, 8, 11, 9), 1.5, 1.5);
        piece.addEllipse(QPointF(10.5, 7.5), 2.2, 2.2);
        piece.addEllipse(QPointF(16.5, 12.5), 2.2, 2.2);
        p.setBrush(white);
        p.setPen(Qt::NoPen);
        p.drawPath(piece.simplified());
        break;
    }
    case SettingsPane::usage:
        p.setBrush(white);
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(5, 11, 3, 6));
        p.drawRect(QRectF(9.5, 6, 3, 11));
        p.drawRect(QRectF(14, 9, 3, 8));
        break;
    case SettingsPane::updates:
        p.drawEllipse(QPointF(11, 11), 6.5, 6.5);
        p.drawLine(QPointF(11, 7), QPointF(11, 14.5));
        p.drawLine(QPointF(8, 11.5), QPointF(11, 14.5));
        p.drawLine(QPointF(14, 11.5), QPointF(11, 14.5));
        break;
    case SettingsPane::members:
        p.setBrush(white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(8.5, 8), 2.4, 2.4);
        p.drawEllipse(QPointF(14, 8.5), 2.1, 2.1);
        p.drawRoundedRect(QRectF(4.5, 11.5, 8, 5), 2.5, 2.5);
        p.drawRoundedRect(QRectF(11, 12, 6.5, 4.5), 2.2, 2.2);
        break;
    }
    p.restore();
}

class PaneDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {210, 30}; }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(option.rect).adjusted(6, 1, -6, -1);
        if (option.state & QStyle::State_Selected) {
            p->setPen(Qt::NoPen);
            p->setBrush(Theme::withAlpha(Theme::accent(), 0.18));
            p->drawRoundedRect(r, 6, 6);
        } else if (option.state & QStyle::State_MouseOver) {
            p->setPen(Qt::NoPen);
            p->setBrush(Theme::hover());
            p->drawRoundedRect(r, 6, 6);
        }
        const auto pane = static_cast<SettingsPane>(index.data(paneRole).toInt());
        const QRectF tile(r.left() + 6, r.center().y() - 11, 22, 22);
        const QColor tint = settingspane::tint(pane);
        QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
        gradient.setColorAt(0, tint.lighter(115));
        gradient.setColorAt(1, tint);
        p->setPen(Qt::NoPen);
        p->setBrush(gradient);
        p->drawRoundedRect(tile, 6, 6);
        paintSymbol(*p, pane, tile.adjusted(2, 2, -2, -2));
        p->setPen(Theme::ink());
        p->setFont(option.font);
        p->drawText(QRectF(tile.right() + 8, r.top(), r.right() - tile.right() - 8, r.height()),
                    Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus && option.state & QStyle::State_KeyboardFocusChange) {
            p->setBrush(Qt::NoBrush);
            p->setPen(QPen(Theme::withAlpha(Theme::accent(), 0.6), 1.5));
            p->drawRoundedRect(r, 6, 6);
        }
        p->restore();
    }
};

// The sidebar's background, a shade apart from the detail.
class Sidebar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::sidebar());
        p.fillRect(QRect(width() - 1, 0, 1, height()), Theme::hairline());
    }
};

} // namespace

// ---- FooterMascot

int &FooterMascot::periodMs()
{
    static int period = 4000;
    return period;
}

const QStringList &FooterMascot::cycle()
{
    static const QStringList names{QStringLiteral("wink"), QStringLiteral("thinking"), QStringLiteral("idle"),
                                   QStringLiteral("play"), QStringLiteral("sleep"),    QStringLiteral("idle")};
    return names;
}

FooterMascot::FooterMascot(QWidget *parent) : QWidget(parent)
{
    m_character = new BotCharacter(QStringLiteral("idle"), QStringLiteral("encre"), 48, 30, false, false, false, this);
    // Decoration: screen readers skip it.
    m_character->setAccessibleName(QString());
    m_character->setFocusPolicy(Qt::NoFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_character, 0, Qt::AlignCenter);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &FooterMascot::step);
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, &FooterMascot::restart);
    connect(Theme::instance(), &Theme::sideChanged, this, [this] {
        m_character->setColorName(Theme::side() == Theme::Side::Dark ? QStringLiteral("creme")
                                                                     : QStringLiteral("encre"));
    });
    m_character->setColorName(Theme::side() == Theme::Side::Dark ? QStringLiteral("creme") : QStringLiteral("encre"));
}

QString FooterMascot::shape() const
{
    return m_character->shape();
}

bool FooterMascot::isCycling() const
{
    return m_timer->isActive();
}

void FooterMascot::step()
{
    const QString name = cycle().at(m_index);
    m_index = (m_index + 1) % int(cycle().size());
    m_character->setShape(name);
}

void FooterMascot::restart()
{
    m_timer->stop();
    m_index = 0;
    if (Motion::instance()->reduceMotion()) {
        m_character->setShape(QStringLiteral("idle"));
        return;
    }
    if (isVisible()) {
        m_timer->setInterval(periodMs());
        m_timer->start();
    }
}

void FooterMascot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    restart();
}

void FooterMascot::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void FooterMascot::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
}

// ---- MacSettingsView

MacSettingsView::MacSettingsView(SettingsEnv env, QWidget *parent) : QWidget(parent, Qt::Window), m_env(std::move(env))
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Settings"));
    setAccessibleName(QStringLiteral("Settings"));
    setFixedSize(760, 560);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *sidebar = new Sidebar(this);
    sidebar->setFixedWidth(230);
    auto *side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, 12, 0, 12);
    side->setSpacing(4);
    m_list = new QListWidget(sidebar);
    m_list->setObjectName(QStringLiteral("panes"));
    m_list->setAccessibleName(QStringLiteral("Settings"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setItemDelegate(new PaneDelegate(m_list));
    m_list->setMouseTracking(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBar(new ScrollBar);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    m_list->setFont(ui::font(ui::TextStyle::body));
    side->addWidget(m_list, 1);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (item)
            setPane(static_cast<SettingsPane>(item->data(paneRole).toInt()));
    });

    auto *footer = new QWidget(sidebar);
    footer->setObjectName(QStringLiteral("footer"));
    auto *fl = new QVBoxLayout(footer);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->setSpacing(4);
    auto *mascot = new FooterMascot(footer);
    mascot->setObjectName(QStringLiteral("footerMascot"));
    fl->addWidget(mascot, 0, Qt::AlignHCenter);
    QLabel *name = settingsform::plainLabel(QGuiApplication::applicationDisplayName(), footer);
    name->setObjectName(QStringLiteral("displayName"));
    name->setFont(ui::font(ui::TextStyle::caption, QFont::DemiBold));
    name->setAlignment(Qt::AlignHCenter);
    fl->addWidget(name);
    QLabel *version = settingsform::plainLabel(appVersion(), footer);
    version->setObjectName(QStringLiteral("footerVersion"));
    version->setFont(ui::font(ui::TextStyle::caption));
    version->setForegroundRole(QPalette::PlaceholderText);
    version->setAlignment(Qt::AlignHCenter);
    fl->addWidget(version);
    side->addWidget(footer);
    layout->addWidget(sidebar);

    auto *detail = new QWidget(this);
    m_detail = new QVBoxLayout(detail);
    m_detail->setContentsMargins(0, 8, 0, 0);
    m_detail->setSpacing(0);
    m_title = settingsform::plainLabel({}, detail);
    m_title->setObjectName(QStringLiteral("paneTitle"));
    QFont titleFont = font();
    titleFont.setPointSizeF(15);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setFixedHeight(33);
    m_title->setContentsMargins(30, 0, 0, 0);
    m_detail->addWidget(m_title);
    layout->addWidget(detail, 1);

    auto *close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    if (m_env.session)
        connect(m_env.session->account(), &Account::meChanged, this, &MacSettingsView::rebuildList);
    rebuildList();
    showPane();
}

QList<SettingsPane> MacSettingsView::listedPanes() const
{
    return settingspane::visible(m_env.session ? m_env.session->account()->me() : std::nullopt);
}

void MacSettingsView::rebuildList()
{
    const QList<SettingsPane> panes = listedPanes();
    const QSignalBlocker block(m_list);
    // Unchanged rows stay as they are, so focus and hover are kept.
    QList<SettingsPane> shown;
    for (int i = 0; i < m_list->count(); ++i)
        shown.append(static_cast<SettingsPane>(m_list->item(i)->data(paneRole).toInt()));
    if (shown != panes) {
        m_list->clear();
        for (SettingsPane pane : panes) {
            auto *item = new QListWidgetItem(settingspane::title(pane), m_list);
            item->setData(paneRole, int(pane));
            item->setData(Qt::AccessibleTextRole, settingspane::title(pane));
        }
    }
    // The selection stays on the pane shown, even while that pane's row is hidden.
    const qsizetype at = panes.indexOf(m_pane);
    m_list->setCurrentRow(int(at));
    if (at < 0)
        m_list->clearSelection();
}

void MacSettingsView::setPane(SettingsPane pane)
{
    if (pane == m_pane && m_paneView)
        return;
    m_pane = pane;
    {
        const QSignalBlocker block(m_list);
        const qsizetype at = listedPanes().indexOf(pane);
        m_list->setCurrentRow(int(at));
    }
    showPane();
    emit paneChanged(pane);
}

void MacSettingsView::showPane()
{
    // Built afresh: a pane's state lives only while it is selected.
    delete m_paneView.data();
    m_title->setText(settingspane::title(m_pane));
    m_title->setAccessibleName(settingspane::title(m_pane));
    m_paneView = makePane(m_pane);
    m_paneView->setObjectName(QStringLiteral("pane:") + settingspane::title(m_pane));
    m_detail->addWidget(m_paneView, 1);
    m_paneView->show();
}

QWidget *MacSettingsView::makePane(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return new GeneralPane(m_env);
    case SettingsPane::notifications:
        return new NotificationsPane(m_env);
    case SettingsPane::updates:
        return new UpdatesPane(m_env);
    case SettingsPane::devices:
        return new DevicesPane(m_env);
    case SettingsPane::thisMac:
        return new ThisComputerPane(m_env);
    case SettingsPane::memory:
        return new MemoryPane(m_env);
    case SettingsPane::connectors:
        return new ConnectorsPane(m_env);
    case SettingsPane::members:
        return new MembersPane(m_env);
    case SettingsPane::usage:
        return new UsagePane(m_env);
    }
    // A pane this build does not know shows its title over an empty page.
    auto *empty = new QWidget;
    empty->setAccessibleName(settingspane::title(pane));
    return empty;
}

void MacSettingsView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
