#include "settings/thiscomputerpane.h"

#include "client/endpoints.h"
#include "devicejobs/devicejobstore.h"
#include "devicejobs/engines.h"
#include "session/session.h"
#include "settings/settingsform.h"
#include "ui/kit.h"
#include "ui/plaintext.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QtConcurrent>
#include <QVBoxLayout>

using namespace settingsform;

namespace {

const QStringList engineOrder{QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("grok")};

void clear(QWidget *box)
{
    QLayout *layout = box->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

QWidget *rowsBox()
{
    auto *box = new QWidget;
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    return box;
}

QLabel *muted(const QString &text, QWidget *parent, ui::TextStyle style = ui::TextStyle::body)
{
    QLabel *label = plainLabel(text, parent);
    label->setFont(ui::font(style));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAccessibleName(text);
    return label;
}

// The green dot of a ready tool.
class ReadyDot : public QWidget {
public:
    explicit ReadyDot(QWidget *parent) : QWidget(parent) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(52, 199, 89));
        p.drawEllipse(QRectF(rect()));
    }
};

} // namespace

QList<EngineState> ThisComputerPane::lookUpEngines()
{
    QList<EngineState> out;
    for (const QString &engine : engineOrder) {
        EngineState state{engine, findEngine(engine), false};
        state.ready = state.path && engineReady(engine, *state.path);
        out.append(state);
    }
    return out;
}

ThisComputerPane::ThisComputerPane(SettingsEnv env, QWidget *parent) : QWidget(parent), m_env(std::move(env))
{
    m_form = new Form;
    m_form->inScrollArea(this);

    m_commands = m_form->addSection(QStringLiteral("Commands"));
    m_errorLabel = errorLabel();
    m_commands->addWidget(m_errorLabel);
    m_policy = new QComboBox;
    m_policy->setObjectName(QStringLiteral("policy"));
    for (const RunPolicy &p : runPolicies)
        m_policy->addItem(QString::fromLatin1(p.label), QString::fromLatin1(p.value));
    connect(m_policy, &QComboBox::activated, this,
            [this](int index) { setMacRun(m_policy->itemData(index).toString()); });
    QWidget *policyRow = m_commands->addRow(QStringLiteral("Bots running commands on this computer"), m_policy);
    policyRow->setObjectName(QStringLiteral("policyRow"));

    m_engineSection = m_form->addSection(QStringLiteral("Local engines"));
    m_engineRows = rowsBox();
    m_engineSection->addWidget(m_engineRows);
    auto *again = new QWidget;
    auto *ah = new QHBoxLayout(again);
    ah->setContentsMargins(0, 8, 0, 8);
    ah->addStretch(1);
    m_checkAgain = new QPushButton(QStringLiteral("Check Again"), again);
    m_checkAgain->setObjectName(QStringLiteral("checkAgain"));
    m_checkAgain->setAutoDefault(false);
    connect(m_checkAgain, &QPushButton::clicked, this, &ThisComputerPane::checkEngines);
    ah->addWidget(m_checkAgain);
    m_engineSection->addWidget(again);

    m_runSection = m_form->addSection(QStringLiteral("Recent commands"));
    m_runRows = rowsBox();
    m_runSection->addWidget(m_runRows);

    showMacRun();
    showRuns();
    loadMacRun();
    checkEngines();
    loadRuns();
}

BoundTask ThisComputerPane::loadMacRun()
{
    // A pick made while this load runs is newer than what it brings: the pick stays.
    const quint64 picks = m_policyWrites;
    QPointer<DeviceJobStore> jobs = m_env.deviceJobs;
    std::optional<RunSetting> loaded;
    if (jobs) {
        const std::optional<DeviceJobStore::RunSetting> setting = co_await jobs->macRunSetting();
        if (setting)
            loaded = RunSetting{setting->id, setting->macRun};
    } else if (QPointer<Session> session = m_env.session) {
        auto reply = co_await session->request<DeviceSessions>(endpoints::sessions);
        if (reply && reply->value.current)
            loaded = RunSetting{reply->value.current->id, reply->value.current->macRun.value_or(QStringLiteral("ask"))};
    }
    if (picks != m_policyWrites)
        co_return;
    m_macRun = loaded;
    showMacRun();
    emit macRunChanged();
}

void ThisComputerPane::setMacRun(const QString &value)
{
    if (!m_macRun || m_macRun->value == value)
        return; // nothing loaded, or the value shown picked again
    m_macRun->value = value;
    showMacRun();
    sendMacRun(m_macRun->id, value);
}

BoundTask ThisComputerPane::sendMacRun(QString id, QString value)
{
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    const quint64 write = ++m_policyWrites;
    // GCC 12: the method and the body are named before the co_await, not built inside it.
    const QByteArray method = "PATCH";
    QJsonObject body;
    body.insert(QStringLiteral("mac_run"), value);
    auto reply = co_await session->request<std::optional<OK>>(endpoints::session(id), method, body);
    if (write != m_policyWrites)
        co_return; // a later choice speaks for the picker
    if (reply) {
        m_error.reset();
        showMacRun();
        co_return;
    }
    // The picker never keeps a value the service did not take: it shows the service's own again,
    // with the reason.
    m_error = reply.error().description();
    co_await loadMacRun();
}

void ThisComputerPane::showMacRun()
{
    showError(m_errorLabel, m_error);
    QWidget *row = m_policy->parentWidget();
    m_commands->setRowVisible(row, m_macRun.has_value());
    if (m_macRun) {
        const QSignalBlocker block(m_policy);
        m_policy->setCurrentIndex(m_policy->findData(m_macRun->value));
    }
}

void ThisComputerPane::checkEngines()
{
    if (!m_engines && m_checkAgain && !m_checkAgain->isEnabled() && property("checking").toBool())
        return;
    setProperty("checking", true);
    m_engines.reset();
    showEngines();
    auto check = m_env.checkEngines ? m_env.checkEngines : std::function<QList<EngineState>()>(&lookUpEngines);
    auto *watcher = new QFutureWatcher<QList<EngineState>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        m_engines = watcher->result();
        watcher->deleteLater();
        setProperty("checking", false);
        showEngines();
        emit enginesChecked();
    });
    watcher->setFuture(QtConcurrent::run(std::move(check)));
}

void ThisComputerPane::showEngines()
{
    clear(m_engineRows);
    m_checkAgain->setEnabled(m_engines.has_value());
    if (!m_engines) {
        m_engineRows->layout()->addWidget(muted(QStringLiteral("Checking\u2026"), m_engineRows));
        m_engineSection->update();
        return;
    }
    for (const EngineState &state : std::as_const(*m_engines)) {
        auto *row = new QWidget(m_engineRows);
        row->setObjectName(QStringLiteral("engine:") + state.engine);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 6, 0, 6);
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        text->addWidget(plainLabel(runrules::engineTitle(state.engine), row));
        QLabel *path = muted(state.path.value_or(QStringLiteral("Not installed")), row, ui::TextStyle::caption);
        path->setObjectName(QStringLiteral("path"));
        text->addWidget(path);
        h->addLayout(text, 1);
        QString status;
        if (!state.path) {
            status = QStringLiteral("Not installed");
        } else if (!state.ready) {
            status = QStringLiteral("Not signed in");
        } else {
            status = QStringLiteral("Ready");
            h->addWidget(new ReadyDot(row));
            h->addSpacing(6 - h->spacing());
        }
        QLabel *label = status == QLatin1String("Ready") ? plainLabel(status, row) : muted(status, row);
        label->setObjectName(QStringLiteral("status"));
        h->addWidget(label);
        row->setAccessibleName(runrules::engineTitle(state.engine) + QStringLiteral(": ") + status);
        m_engineRows->layout()->addWidget(row);
    }
    m_engineSection->update();
}

BoundTask ThisComputerPane::loadRuns()
{
    QPointer<Session> session = m_env.session;
    if (!session)
        co_return;
    auto reply = co_await session->request<std::optional<QList<RecentRun>>>(endpoints::deviceJobs);
    m_runs = runrules::recent(reply && reply->value ? *reply->value : QList<RecentRun>());
    showRuns();
    emit runsLoaded();
}

void ThisComputerPane::showRuns()
{
    clear(m_runRows);
    if (!m_runs || m_runs->isEmpty()) {
        m_runRows->layout()->addWidget(
            muted(m_runs ? QStringLiteral("No commands yet.") : QStringLiteral("Loading\u2026"), m_runRows));
        m_runSection->update();
        return;
    }
    const QDateTime now = this->now();
    for (const RecentRun &run : std::as_const(*m_runs)) {
        auto *row = new QWidget(m_runRows);
        row->setObjectName(QStringLiteral("run:") + run.id);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 6, 0, 6);
        h->setSpacing(10);
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        // The command on one line, cut in the middle; a long one is never laid out whole.
        QLabel *command = plainLabel({}, row);
        command->setObjectName(QStringLiteral("command"));
        QFont mono = Theme::mono(12);
        command->setFont(mono);
        const QString oneLine = run.command.left(4096).simplified();
        command->setText(QFontMetrics(mono).elidedText(oneLine, Qt::ElideMiddle, 380));
        ui::setPlainToolTip(command, run.command.left(4096));
        command->setAccessibleName(oneLine.left(512));
        text->addWidget(command);
        QLabel *detail = muted(runrules::detail(run, now), row, ui::TextStyle::caption);
        detail->setObjectName(QStringLiteral("detail"));
        text->addWidget(detail);
        h->addLayout(text, 1);
        const runrules::Status status = runrules::status(run);
        QLabel *label = plainLabel(status.text, row);
        label->setObjectName(QStringLiteral("status"));
        if (status.tone != runrules::Tone::normal) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText,
                             status.tone == runrules::Tone::green ? QColor(40, 167, 69) : Theme::danger());
            label->setPalette(palette);
        }
        h->addWidget(label);
        m_runRows->layout()->addWidget(row);
    }
    m_runSection->update();
}
