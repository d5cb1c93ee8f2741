#include "conversation/thinkingrow.h"

#include "mascot/botcharacter.h"
#include "ui/easing.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QHBoxLayout>
#include <QLabel>

using ui::setFade;

MacThinkingRow::MacThinkingRow(const QString &color, const QString &label, QWidget *parent)
    : QWidget(parent), m_mascot(new BotCharacter(QStringLiteral("thinking"), color, 40, 30, false, false, false, this)),
      m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("thinking"));
    m_mascot->setFixedSize(22, 18);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(ui::font(ui::TextStyle::callout));
    const auto paint = [this] {
        for (QLabel *l : {m_label, m_old.data()}) {
            if (!l)
                continue;
            QPalette p = l->palette();
            p.setColor(QPalette::WindowText, Theme::muted());
            l->setPalette(p);
        }
    };
    paint();
    connect(Theme::instance(), &Theme::sideChanged, m_label, paint);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_mascot, 0, Qt::AlignVCenter);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    m_label->setText(label);
    setAccessibleName(label);
    // No frames come under reduce motion: whatever is fading is simply there.
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, [this](bool on) {
        if (on)
            finish();
    });
}

MacThinkingRow::~MacThinkingRow()
{
    Ticker::instance()->unsubscribe(this);
}

QString MacThinkingRow::label() const
{
    return m_label->text();
}

void MacThinkingRow::setLabel(const QString &label)
{
    if (label == m_label->text())
        return;
    if (animates()) {
        // The old text stays where it was, fading out over the new one fading in.
        if (!m_old) {
            m_old = new QLabel(this);
            m_old->setTextFormat(Qt::PlainText);
            m_old->setFont(m_label->font());
            m_old->setPalette(m_label->palette());
            m_old->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        m_old->setText(m_label->text());
        m_old->setGeometry(QRect(m_label->geometry().topLeft(), m_old->sizeHint()));
        m_old->show();
        m_swapStart = Ticker::instance()->now();
        setFade(m_old, 1);
        setFade(m_label, 0);
        startTicking();
    }
    m_label->setText(label);
    // The row reads as one element: its status.
    setAccessibleName(label);
}

void MacThinkingRow::setColor(const QString &color)
{
    m_mascot->setColorName(color);
}

bool MacThinkingRow::animates() const
{
    return isVisible() && !Motion::instance()->reduceMotion();
}

void MacThinkingRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_entered)
        return;
    // The row fades in the first time it is shown.
    m_entered = true;
    if (Motion::instance()->reduceMotion())
        return;
    m_entering = true;
    m_enterStart = Ticker::instance()->now();
    setFade(this, 0);
    startTicking();
}

void MacThinkingRow::startTicking()
{
    Ticker::instance()->subscribe(this, 60, [this](double now) { advance(now); });
}

void MacThinkingRow::advance(double now)
{
    if (m_entering) {
        const double t = now - m_enterStart;
        setFade(this, Easing::progress(Easing::Curve::EaseOut, t, fadeSeconds));
        if (t >= fadeSeconds)
            m_entering = false;
    }
    if (m_old) {
        const double t = now - m_swapStart;
        const double p = Easing::progress(Easing::Curve::EaseOut, t, fadeSeconds);
        setFade(m_label, p);
        setFade(m_old, 1 - p);
        if (t >= fadeSeconds)
            delete m_old.data();
    }
    if (!isAnimating())
        finish();
}

void MacThinkingRow::finish()
{
    m_entering = false;
    delete m_old.data();
    setFade(this, 1);
    setFade(m_label, 1);
    Ticker::instance()->unsubscribe(this);
}
