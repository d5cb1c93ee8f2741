#include "app/connectionbanner.h"

#include "app/apptiming.h"
#include "mascot/bloub.h"
#include "mascot/botcharacter.h"
#include "session/directory.h"
#include "ui/appfont.h"
#include "ui/glass.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// Spring with a 0.3 s response and no overshoot, as an easing curve over its settling time.
const Spring &bannerSpring()
{
    static const Spring spring(0.3, 1.0);
    return spring;
}

double bannerSpringSeconds()
{
    static const double seconds = bannerSpring().settlingDuration();
    return seconds;
}

qreal bannerEasing(qreal x)
{
    return x >= 1 ? 1.0 : bannerSpring().value(x * bannerSpringSeconds());
}

// The pill is one element for assistive technology: its text, as a notification so screen
// readers follow its changes (the nearest the desktop's accessibility has to a frequently
// updating element). The mascot inside is decoration and not exposed.
class PillAccessible : public QAccessibleWidget {
public:
    explicit PillAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<ConnectionPill *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

QAccessibleInterface *pillFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("ConnectionPill") && object && object->isWidgetType())
        return new PillAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

void installPillAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(pillFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

// ---- SleepyBloub --------------------------------------------------------------------------------

SleepyBloub::SleepyBloub(bool awake, const QString &color, QWidget *parent)
    : AnimatedWidget(30, parent), m_awake(awake), m_color(color)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, qOverload<>(&QWidget::update));
}

void SleepyBloub::setAwake(bool awake)
{
    if (m_awake == awake)
        return;
    m_awake = awake;
    wakeStateChanged();
}

void SleepyBloub::setColorName(const QString &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void SleepyBloub::wakeStateChanged()
{
    if (m_awake)
        m_wokeAt = Ticker::instance()->now();
    else
        m_wokeAt.reset();
    reconsiderAnimation();
    update();
}

double SleepyBloub::instantAt(double now) const
{
    double wake = 0;
    if (m_wokeAt) {
        if (Motion::instance()->reduceMotion())
            wake = openOffset;
        else
            wake = std::clamp((now - *m_wokeAt) / wakeSeconds, 0.0, 1.0) * openOffset;
    }
    const std::vector<double> &blinks = BotCharacter::blinkTimes();
    const double first = blinks.empty() ? 1.4 : blinks.front();
    return first + shutOffset + wake;
}

bool SleepyBloub::wantsAnimation() const
{
    return m_wokeAt && Ticker::instance()->now() - *m_wokeAt < wakeSeconds;
}

void SleepyBloub::animationFrame(double now)
{
    update();
    // One last frame at the open position, then the picture no longer changes.
    if (!m_wokeAt || now - *m_wokeAt >= wakeSeconds)
        reconsiderAnimation();
}

void SleepyBloub::showEvent(QShowEvent *event)
{
    AnimatedWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        wakeStateChanged();
    }
}

void SleepyBloub::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = instantAt(Ticker::instance()->now());
    Bloub::draw(p, QSizeF(size()), QStringLiteral("idle"), BotCharacter::color(m_color), true, false, t);
}

// ---- ConnectionPill -----------------------------------------------------------------------------

ConnectionPill::ConnectionPill(QWidget *parent) : QWidget(parent)
{
    installPillAccessibility();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(ConnectionBanner::pillHeight);
    m_textAnimation = new QVariantAnimation(this);
    m_textAnimation->setStartValue(0.0);
    m_textAnimation->setEndValue(1.0);
    connect(m_textAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_crossFade = v.toReal();
        update();
    });
    // While the texts cross-fade the pill holds the wider of the two; then it fits the new one.
    connect(m_textAnimation, &QVariantAnimation::finished, this, &ConnectionPill::fitWidth);
}

void ConnectionPill::fitWidth()
{
    const int w = sizeHint().width();
    if (w == width())
        return;
    setFixedWidth(w);
    emit widthChanged();
}

QFont ConnectionPill::textFont() const
{
    return appfont::content(12, QFont::Medium);
}

void ConnectionPill::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_previousText = m_text;
    m_text = text;
    setAccessibleName(text);
    if (m_previousText.isEmpty() || !isVisible()) {
        m_textAnimation->stop();
        m_crossFade = 1.0;
    } else {
        m_textAnimation->stop();
        m_textAnimation->setDuration(std::max(1, apptiming::ms(0.25)));
        m_crossFade = 0.0;
        m_textAnimation->start();
    }
    fitWidth();
    update();
}

SleepyBloub *ConnectionPill::resetMascot(bool awake, const QString &color)
{
    delete m_mascot;
    m_mascot = new SleepyBloub(awake, color, this);
    m_mascot->move(6, (ConnectionBanner::pillHeight - SleepyBloub::side) / 2);
    m_mascot->show();
    return m_mascot;
}

void ConnectionPill::setFade(qreal opacity)
{
    m_fade = std::clamp(opacity, 0.0, 1.0);
    update();
}

QSize ConnectionPill::sizeHint() const
{
    const QFontMetricsF fm(textFont());
    const qreal textWidth = std::max(fm.horizontalAdvance(m_text),
                                     m_crossFade < 1 ? fm.horizontalAdvance(m_previousText) : 0.0);
    return QSize(6 + SleepyBloub::side + 8 + int(std::ceil(textWidth)) + 12, ConnectionBanner::pillHeight);
}

void ConnectionPill::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}

void ConnectionPill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_fade);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    ui::paintGlass(p, capsule, ui::GlassLook::dense());

    p.setFont(textFont());
    const QRectF textRect(6 + SleepyBloub::side + 8, 0, width() - (6 + SleepyBloub::side + 8) - 12, height());
    p.setPen(Theme::ink());
    if (m_crossFade < 1 && !m_previousText.isEmpty()) {
        p.setOpacity(m_fade * (1 - m_crossFade));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, m_previousText);
    }
    p.setOpacity(m_fade * m_crossFade);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

// ---- ConnectionBanner ---------------------------------------------------------------------------

ConnectionBanner::ConnectionBanner(Session *session, Session::Connection connection, QWidget *parent)
    : QWidget(parent), m_session(session), m_connection(connection)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);

    m_hideBack.setSingleShot(true);
    connect(&m_hideBack, &QTimer::timeout, this, [this] { setBack(false); });

    m_pill = new ConnectionPill(this);
    m_pill->hide();
    connect(m_pill, &ConnectionPill::widthChanged, this, &ConnectionBanner::placePill);
    m_pillAnimation = new QVariantAnimation(this);
    QEasingCurve spring;
    spring.setCustomType(bannerEasing);
    m_pillAnimation->setEasingCurve(spring);
    connect(m_pillAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_pillProgress = v.toReal();
        placePill();
    });
    connect(m_pillAnimation, &QVariantAnimation::finished, this, [this] {
        if (!pillShown())
            m_pill->hide();
    });

    if (session)
        connect(session->directory(), &Directory::botsChanged, this, [this] {
            if (m_pill->mascot())
                m_pill->mascot()->setColorName(mascotColor());
        });

    // Created while the stream is already down: the pill shows at once, without "Back online".
    refresh(true, false);
}

QString ConnectionBanner::offlineText()
{
    return QStringLiteral("Offline. Waiting for network\u2026");
}
QString ConnectionBanner::reconnectingText()
{
    return QStringLiteral("Reconnecting\u2026");
}
QString ConnectionBanner::backText()
{
    return QStringLiteral("Back online");
}

QString ConnectionBanner::text() const
{
    switch (m_connection) {
    case Session::Connection::offline:
        return offlineText();
    case Session::Connection::reconnecting:
        return reconnectingText();
    case Session::Connection::online:
        break;
    }
    return m_back ? backText() : QString();
}

QString ConnectionBanner::mascotColor() const
{
    if (m_session) {
        for (const Bot &bot : m_session->directory()->bots())
            if (bot.isPrimary.value_or(false))
                return bot.color;
    }
    return QStringLiteral("bleu");
}

void ConnectionBanner::setConnection(Session::Connection connection)
{
    if (m_connection == connection)
        return;
    const Session::Connection old = m_connection;
    const bool oldProblem = problem();
    m_connection = connection;
    const bool oldBack = m_back;
    m_back = old != Session::Connection::online && connection == Session::Connection::online;
    // A return to online starts the hide anew; any other change cancels a pending one.
    m_hideBack.stop();
    if (m_back)
        m_hideBack.start(apptiming::ms(backSeconds));
    refresh(oldProblem != problem(), oldBack != m_back);
}

void ConnectionBanner::setBack(bool back)
{
    if (m_back == back)
        return;
    m_back = back;
    m_hideBack.stop();
    if (back)
        m_hideBack.start(apptiming::ms(backSeconds));
    refresh(false, true);
}

void ConnectionBanner::refresh(bool problemChanged, bool backChanged)
{
    const bool shown = pillShown();
    if (shown) {
        if (!m_wasShown)
            m_pill->resetMascot(!problem(), mascotColor());
        else if (m_pill->mascot())
            m_pill->mascot()->setAwake(!problem());
        m_pill->setText(text());
    }
    if (shown != m_wasShown) {
        m_wasShown = shown;
        animatePill(shown);
        emit pillShownChanged(shown);
    } else if (problemChanged || backChanged) {
        placePill();
    }
}

void ConnectionBanner::animatePill(bool show)
{
    m_pillAnimation->stop();
    if (show) {
        m_pill->show();
        m_pill->raise();
    }
    const double seconds = bannerSpringSeconds();
    m_pillAnimation->setDuration(std::max(1, apptiming::ms(seconds)));
    m_pillAnimation->setStartValue(m_pillProgress);
    m_pillAnimation->setEndValue(show ? 1.0 : 0.0);
    m_pillAnimation->start();
}

void ConnectionBanner::placePill()
{
    const qreal p = std::clamp(m_pillProgress, 0.0, 1.0);
    const int x = (width() - m_pill->width()) / 2;
    // Slides in from the top edge; under reduce motion it only fades.
    const bool slide = !Motion::instance()->reduceMotion();
    const int y = slide ? int(std::lround(topPadding - (1 - p) * (pillHeight + topPadding))) : topPadding;
    m_pill->move(x, y);
    m_pill->setFade(p);
}

QSize ConnectionBanner::sizeHint() const
{
    return QSize(m_pill->sizeHint().width(), topPadding + pillHeight);
}

void ConnectionBanner::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placePill();
}
