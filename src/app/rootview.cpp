#include "app/rootview.h"

#include "app/appname.h"
#include "app/apptiming.h"
#include "ui/busyindicator.h"
#include "app/mainsplit.h"
#include "app/navigator.h"
#include "app/signinview.h"
#include "client/origin.h"
#include "ui/easing.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <QCoroSignal>

#include <algorithm>
#include <cmath>

// Paints over everything while the phase changes: the outgoing screen fades out and the incoming
// one fades in; the sign-in screen also scales from or to 104 % unless motion is reduced. An
// incoming screen that does not scale is not painted here: the live screen shows through as the
// outgoing picture fades, which is the same cross-fade without rendering it twice.
class RootView::Transition : public QWidget {
public:
    explicit Transition(RootView *root) : QWidget(root)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_progress = Easing::easeOut(v.toReal());
            update(m_dirty);
        });
        connect(m_animation, &QVariantAnimation::finished, this, &QWidget::hide);
        hide();
    }

    // `from` is the outgoing screen's picture of the area `fromRect` (root coordinates).
    void start(const QPixmap &from, const QRect &fromRect, bool fromScales, const QPixmap &to, bool toScales)
    {
        m_from = from;
        m_fromOrigin = fromRect.topLeft();
        const bool scale = !Motion::instance()->reduceMotion();
        m_fromScales = fromScales && scale;
        m_to = toScales && scale ? to : QPixmap();
        m_progress = 0;
        setGeometry(parentWidget()->rect());
        // Only what differs from the plain background changes from frame to frame (for the
        // progress indicator, a few pixels), unless something scales or fades in here.
        m_dirty = rect();
        if (m_to.isNull() && !m_fromScales)
            m_dirty = contentBounds(m_from).translated(m_fromOrigin).adjusted(-2, -2, 2, 2) & rect();
        show();
        raise();
        m_animation->stop();
        m_animation->setDuration(std::max(1, apptiming::ms(transitionSeconds)));
        m_animation->start();
    }

    bool running() const { return m_animation->state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_to.isNull()) {
            p.fillRect(rect(), Theme::background());
            draw(p, m_from, m_fromOrigin, 1.0 - m_progress, m_fromScales ? 1.0 + 0.04 * m_progress : 1.0);
            draw(p, m_to, {}, m_progress, 1.04 - 0.04 * m_progress);
            return;
        }
        if (m_fromScales) {
            // The live screen fades in underneath; the old one grows as it fades.
            QColor veil = Theme::background();
            veil.setAlphaF(float(1.0 - m_progress));
            p.fillRect(rect(), veil);
        }
        draw(p, m_from, m_fromOrigin, 1.0 - m_progress, m_fromScales ? 1.0 + 0.04 * m_progress : 1.0);
    }

private:
    void draw(QPainter &p, const QPixmap &pixmap, QPoint at, qreal opacity, qreal scale)
    {
        if (pixmap.isNull() || opacity <= 0)
            return;
        p.save();
        p.setOpacity(opacity);
        const QPointF c = QRectF(rect()).center();
        p.translate(c);
        p.scale(scale, scale);
        p.translate(-c);
        p.drawPixmap(at, pixmap);
        p.restore();
    }

    // The part of a screen's picture that is not plain background, in logical pixels.
    static QRect contentBounds(const QPixmap &pixmap)
    {
        if (pixmap.isNull())
            return {};
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        const QRgb bg = Theme::background().rgba();
        int left = image.width(), right = -1, top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (row[x] != bg) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        if (right < 0)
            return {};
        const qreal dpr = pixmap.devicePixelRatio();
        return QRectF(left / dpr, top / dpr, (right - left + 1) / dpr, (bottom - top + 1) / dpr).toAlignedRect();
    }

    QVariantAnimation *m_animation = nullptr;
    QRect m_dirty;
    QPixmap m_from, m_to;
    QPoint m_fromOrigin;
    bool m_fromScales = false;
    qreal m_progress = 0;
};

RootView::RootView(Session *session, Navigator *navigator, AppServices services, QWidget *parent)
    : QWidget(parent), m_session(session), m_navigator(navigator), m_services(std::move(services)),
      m_shownPhase(session->phase())
{
    setAutoFillBackground(false);
    // Every pixel is painted here (or by a screen on top), so the window leaves this area alone.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_transition = new Transition(this);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RootView::boot);
    connect(session, &Session::phaseChanged, this, &RootView::phaseChanged);
    present(session->phase(), false);
}

QString RootView::offlineText()
{
    return QStringLiteral("Can't reach ") + appName() + u'.';
}

QString RootView::noOrgText()
{
    return QStringLiteral("Join or create an organization on ") + serviceOrigin().host() + QStringLiteral(" first.");
}

double RootView::retryDelay(int attempt)
{
    double delay = firstRetrySeconds;
    for (int i = 0; i < attempt && delay < maxRetrySeconds; ++i)
        delay *= 2;
    return std::min(delay, maxRetrySeconds);
}

bool RootView::isTransitioning() const
{
    return m_transition->running();
}

void RootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_booted) {
        m_booted = true;
        boot();
    }
}

void RootView::boot()
{
    m_booted = true;
    if (m_booting || !m_session)
        return;
    runBoot();
}

QCoro::Task<> RootView::runBoot()
{
    QPointer<RootView> self(this);
    m_booting = true;
    QPointer<Session> session = m_session;
    if (session->account()->takeLaunchBoot()) {
        if (session->account()->launchBootRunning())
            co_await qCoro(session->account(), &Account::launchBootFinished);
    } else {
        co_await session->account()->boot();
    }
    if (!self)
        co_return;
    m_booting = false;
    // Unreachable is not final: keep the notice up and ask again, backing off.
    if (m_session && m_session->phase() == Session::Phase::offline) {
        m_retry.start(apptiming::ms(retryDelay(m_retryAttempts)));
        ++m_retryAttempts;
    }
}

void RootView::phaseChanged(Session::Phase phase)
{
    if (phase != Session::Phase::offline) {
        m_retry.stop();
        m_retryAttempts = 0;
    }
    // Before the first picture there is nothing on screen to fade from.
    if (phase != m_shownPhase)
        present(phase, isVisible() && m_painted);
}

QWidget *RootView::makeScreen(Session::Phase phase)
{
    auto notice = [this](const QString &text) {
        auto *label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setAccessibleName(text);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, Theme::muted());
        label->setPalette(pal);
        connect(Theme::instance(), &Theme::sideChanged, label, [label] {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, Theme::muted());
            label->setPalette(p);
        });
        return label;
    };
    switch (phase) {
    case Session::Phase::loading: {
        auto *holder = new QWidget(this);
        auto *layout = new QVBoxLayout(holder);
        layout->addWidget(new BusyIndicator(BusyIndicator::Size::regular, holder), 0, Qt::AlignCenter);
        return holder;
    }
    case Session::Phase::offline:
        return notice(offlineText());
    case Session::Phase::signedOut:
        return new MacSignInView(m_session, this);
    case Session::Phase::noOrg:
        return notice(noOrgText());
    case Session::Phase::ready:
        return new MainSplit(m_session, m_navigator, m_services, this);
    }
    return new QWidget(this);
}

void RootView::present(Session::Phase phase, bool animate)
{
    const Session::Phase oldPhase = m_shownPhase;
    QPointer<QWidget> old = m_screen;
    QPixmap from;
    QRect fromRect;
    if (animate && old) {
        // A plain holder paints nothing itself: only its children need a picture (the loading
        // screen's indicator), which keeps the hand-over to the main window quick.
        fromRect = old->metaObject() == &QWidget::staticMetaObject ? old->childrenRect() : old->rect();
        from = old->grab(fromRect);
        fromRect.translate(old->pos());
    }

    m_shownPhase = phase;
    // Each phase gets a fresh screen, so its state starts over every time the phase is entered.
    m_screen = makeScreen(phase);
    m_screen->setObjectName(QStringLiteral("screen"));
    m_screen->setGeometry(rect());
    m_screen->show();
    if (old) {
        old->hide();
        // Going away later would mark the area it covered for repainting once more, long after
        // the new screen has painted it; with no size left, it marks nothing.
        old->setGeometry(QRect());
        old->deleteLater();
    }
    // Each widget shown asks through a posted event to be painted again after the next paint;
    // taken now, those requests join the paint that brings the new screen instead of repainting
    // the whole window once more right after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    if (animate) {
        const bool toScales = phase == Session::Phase::signedOut && !Motion::instance()->reduceMotion();
        QPixmap to;
        if (toScales) {
            if (m_screen->layout())
                m_screen->layout()->activate();
            to = m_screen->grab();
        }
        m_transition->start(from, fromRect, oldPhase == Session::Phase::signedOut, to, toScales);
    }
    emit screenChanged(phase);
}

void RootView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_screen)
        m_screen->setGeometry(rect());
    m_transition->setGeometry(rect());
}

void RootView::paintEvent(QPaintEvent *)
{
    m_painted = true;
    QMetaObject::invokeMethod(this, &RootView::painted, Qt::QueuedConnection);
    QPainter p(this);
    p.fillRect(rect(), Theme::background());
}
