#include "chat/thinkingrow.h"

#include "chat/botcharacter.h"
#include "chat/chatui.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>

MacThinkingRow::MacThinkingRow(const QString &color, const QString &label, QWidget *parent)
    : QWidget(parent), m_mascot(new BotCharacter(QStringLiteral("thinking"), color, 40, 30, false, false, false, this)),
      m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("thinking"));
    m_mascot->setFixedSize(22, 18);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(chatui::font(chatui::TextStyle::callout));
    const auto paint = [this] {
        QPalette p = m_label->palette();
        p.setColor(QPalette::WindowText, Theme::muted());
        m_label->setPalette(p);
    };
    paint();
    connect(Theme::instance(), &Theme::sideChanged, m_label, paint);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_mascot, 0, Qt::AlignVCenter);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    setLabel(label);
}

QString MacThinkingRow::label() const
{
    return m_label->text();
}

void MacThinkingRow::setLabel(const QString &label)
{
    m_label->setText(label);
    // The row reads as one element: its status.
    setAccessibleName(label);
}

void MacThinkingRow::setColor(const QString &color)
{
    m_mascot->setColorName(color);
}
