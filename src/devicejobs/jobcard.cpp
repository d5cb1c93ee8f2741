#include "devicejobs/jobcard.h"

#include "devicejobs/approvaltext.h"
#include "devicejobs/cardeffects.h"
#include "devicejobs/jobviewkit.h"
#include "mascot/botcharacter.h"
#include "ui/busyindicator.h"
#include "ui/focusring.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace devicejobs;
using namespace devicejobs::kit;

namespace {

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

QLabel *plainLabel(const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Text from bots and the service: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// A borderless icon button of the card's header.
class MarkButton : public QAbstractButton {
public:
    MarkButton(Mark mark, const QString &name, QWidget *parent) : QAbstractButton(parent), m_mark(mark)
    {
        setAccessibleName(name);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::TabFocus);
        FocusRing::attach(this);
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
            p.fillPath(
                [&] {
                QPainterPath path;
                path.addEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
                return path;
                }(),
                Theme::withAlpha(Theme::ink(), isDown() ? 0.1 : 0.06));
        paintMark(p, m_mark, QRectF(rect()).adjusted(4, 4, -4, -4), Theme::muted());
        ui::paintFocusRing(p, this, QRectF(rect()), width() / 2.0);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    Mark m_mark;
};

// A capsule button on glass; the prominent one is filled with the accent colour. Its focus ring
// lies around the capsule, in the room it keeps for it.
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
        FocusRing::attach(this);
    }
    QSize sizeHint() const override
    {
        const int textWidth = fontMetrics().horizontalAdvance(text());
        return {textWidth + 28 + (m_mark ? 16 : 0) + 2 * ui::ringOutset, 28 + 2 * ui::ringOutset};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF capsule = ui::fillRect(this);
        const QRectF r = capsule.adjusted(0.5, 0.5, -0.5, -0.5);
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
            ui::paintGlass(p, capsule, radius, ui::GlassLook::bar(underMouse() || isDown()));
        }
        ui::paintFocusRingAround(p, this, capsule, capsule.height() / 2);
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
        FocusRing::attach(this);
    }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(text()) + 24, fontMetrics().height() + 6};
    }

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
        ui::paintFocusRing(p, this, QRectF(rect()), 4);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
};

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
    m_shake = new MacShake(
        this,
        [this](qreal offset) {
        m_shakeOffset = offset;
        placeContent();
        },
        stateOf(m_job) == JobState::ended && failed(m_job) && !Motion::instance()->reduceMotion());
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

    // Said before the text it concerns, which shows each hidden character as an escape.
    m_hiddenWarning = plainLabel(ui::font(ui::TextStyle::callout, QFont::Medium), m_content);
    m_hiddenWarning->setObjectName(QStringLiteral("macrun-hidden-characters"));
    m_hiddenWarning->setWordWrap(true);
    m_hiddenWarning->setText(QString::fromLatin1(devicejobs::hiddenCharactersWarning));
    m_hiddenWarning->hide();
    m_column->addWidget(m_hiddenWarning);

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
    m_prompt->setText(visibleText(prompt));
    m_promptTitle->setVisible(engine.has_value());
    m_prompt->setVisible(engine.has_value());
    m_system->setText(visibleText(system));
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
            m_full->setText(visibleText(m_job.command));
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
    return botNameOf(m_job, m_bot) + QStringLiteral(" wants to run on this computer");
}

QString DeviceJobCard::folderText() const
{
    const QString cwd = m_job.cwd.value_or(QString());
    return QStringLiteral("in ") + (cwd.isEmpty() ? QStringLiteral("~") : visibleText(cwd));
}

bool DeviceJobCard::showsHiddenCharacters() const
{
    if (hasHiddenCharacters(m_job.command) || hasHiddenCharacters(m_job.cwd.value_or(QString())))
        return true;
    if (!isEngineJob(m_job))
        return false;
    const std::optional<EngineJob> engine = EngineJob::from(m_job);
    return engine && (hasHiddenCharacters(engine->prompt) || hasHiddenCharacters(engine->system));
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
    const QString command = visibleText(m_job.command);
    const Preview shown = preview(command);
    m_command->setText(shown.text);
    m_fullToggle->setVisible(shown.cut);
    m_fullToggle->setChecked(m_fullOpen);
    const QString fullName = m_fullOpen ? QStringLiteral("Hide full command") : QStringLiteral("Show full command");
    m_fullToggle->setText(fullName);
    m_fullToggle->setAccessibleName(fullName);
    if (m_full) {
        if (m_fullOpen)
            m_full->setText(command);
        m_full->setVisible(m_fullOpen && shown.cut);
    }
    m_folder->setText(folderText());
    refreshEngine();
    m_hiddenWarning->setVisible(showsHiddenCharacters());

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
            // The buttons keep room around them for their rings: their capsules stand 8 apart.
            row->setSpacing(8 - 2 * ui::ringOutset);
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
            row->addWidget(stateLabel(QStringLiteral("macrun-running"), QStringLiteral("Running\u2026")), 0,
                           Qt::AlignVCenter);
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
    setColor(m_hiddenWarning, Theme::danger());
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

bool DeviceJobCard::event(QEvent *event)
{
    // The content is placed by hand, so its layout's new size (a name or mascot that came late, a
    // line that wraps anew) reaches the card only as this request: the card's own size follows.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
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
