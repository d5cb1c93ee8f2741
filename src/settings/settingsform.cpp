#include "settings/settingsform.h"

#include "ui/buttontext.h"
#include "ui/kit.h"
#include "ui/scrollbar.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace settingsform {

Switch::Switch(const QString &accessibleName, QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Titles may be a bot's name: shown as they stand, never a mnemonic.
    ui::setLiteralText(this, accessibleName);
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal r = track.height() / 2;
    QColor fill = isChecked() ? Theme::accent() : Theme::withAlpha(Theme::muted(), 0.35);
    if (!isEnabled())
        fill = Theme::withAlpha(fill, 0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, r, r);
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(245, 245, 245));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.6), 2));
        p.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), r, r);
    }
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *noteLabel(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    label->setFont(ui::font(ui::TextStyle::caption));
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAccessibleName(text);
    label->setObjectName(QStringLiteral("note"));
    return label;
}

QLabel *errorLabel(QWidget *parent)
{
    QLabel *label = plainLabel({}, parent);
    label->setObjectName(QStringLiteral("error"));
    label->setWordWrap(true);
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, Theme::danger());
    label->setPalette(red);
    label->setContentsMargins(0, 8, 0, 8);
    label->hide();
    return label;
}

QLabel *secondaryLabel(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setContentsMargins(0, 8, 0, 8);
    label->setAccessibleName(text);
    return label;
}

void showError(QLabel *label, const std::optional<QString> &text)
{
    label->setText(text.value_or(QString()));
    label->setAccessibleName(text.value_or(QString()));
    label->setVisible(text.has_value());
}

Section::Section(QWidget *parent) : QWidget(parent)
{
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(12, 4, 12, 4);
    m_rows->setSpacing(0);
}

QWidget *Section::addRow(const QString &title, QWidget *control, const QString &note)
{
    auto *row = new QWidget(this);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 8, 0, 8);
    h->setSpacing(12);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    if (!title.isEmpty()) {
        // No buddy: a title may be service text (a bot's name, a plan), and a buddied label reads
        // "&" as the mark of an Alt shortcut to its control. The control is named by the title.
        QLabel *t = plainLabel(title, row);
        t->setWordWrap(true);
        text->addWidget(t);
    }
    if (!note.isEmpty())
        text->addWidget(noteLabel(note, row));
    h->addLayout(text, 1);
    if (control) {
        control->setParent(row);
        // A value shown as text is named by its text (a screen reader reads it), and described
        // by the title; a control is named by the title.
        const bool value = qobject_cast<QLabel *>(control) != nullptr;
        if (!value && control->accessibleName().isEmpty())
            control->setAccessibleName(title);
        if (value && control->accessibleDescription().isEmpty())
            control->setAccessibleDescription(title);
        else if (!note.isEmpty() && control->accessibleDescription().isEmpty())
            control->setAccessibleDescription(note);
        h->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    m_rows->addWidget(row);
    update();
    return row;
}

Switch *Section::addSwitch(const QString &title, const QString &note)
{
    auto *sw = new Switch(title, this);
    addRow(title, sw, note);
    return sw;
}

QWidget *Section::addWidget(QWidget *widget)
{
    widget->setParent(this);
    m_rows->addWidget(widget);
    update();
    return widget;
}

void Section::setRowVisible(QWidget *row, bool visible)
{
    row->setVisible(visible);
    update();
}

void Section::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Theme::hairline(), 1));
    p.setBrush(Theme::card());
    p.drawRoundedRect(box, 8, 8);
    // Hairlines between the visible rows.
    QWidget *previous = nullptr;
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *w = m_rows->itemAt(i)->widget();
        if (!w || w->isHidden())
            continue;
        if (previous) {
            const int y = (previous->geometry().bottom() + w->geometry().top()) / 2;
            p.setPen(QPen(Theme::hairline(), 1));
            p.drawLine(QPointF(12, y + 0.5), QPointF(width() - 12, y + 0.5));
        }
        previous = w;
    }
}

Form::Form(QWidget *parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(20, 8, 20, 20);
    m_layout->setSpacing(6);
    m_layout->addStretch(1);
}

Section *Form::addSection(const QString &title, bool atTop)
{
    const int at = atTop ? 0 : m_layout->count() - 1; // first, or before the stretch
    QLabel *header = nullptr;
    if (!title.isEmpty()) {
        header = plainLabel(title, this);
        header->setFont(ui::font(ui::TextStyle::footnote, QFont::DemiBold));
        header->setForegroundRole(QPalette::PlaceholderText);
        header->setContentsMargins(4, 10, 0, 0);
        header->setAccessibleName(title);
        m_layout->insertWidget(at, header);
    }
    auto *section = new Section(this);
    section->setAccessibleName(title);
    section->setProperty("header", QVariant::fromValue(static_cast<QObject *>(header)));
    m_layout->insertWidget(header ? at + 1 : at, section);
    return section;
}

void Form::setSectionVisible(Section *section, bool visible)
{
    section->setVisible(visible);
    if (auto *header = qobject_cast<QWidget *>(section->property("header").value<QObject *>()))
        header->setVisible(visible);
}

QWidget *Form::inScrollArea(QWidget *pane)
{
    auto *area = new QScrollArea(pane);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBar(new ScrollBar); // the chat's slim bar, not the desktop's
    area->viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    area->setWidget(this);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    return area;
}

} // namespace settingsform
