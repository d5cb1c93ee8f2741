#include "conversation/mentionlist.h"

#include "mascot/botcharacter.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

class MentionRow : public QAbstractButton {
public:
    static constexpr int mascotSize = 20;

    MentionRow(const MentionEntry &entry, QWidget *parent) : QAbstractButton(parent), m_entry(entry)
    {
        setAccessibleName(QStringLiteral("@") + entry.option.name);
        const QString &description = entry.action.isEmpty() ? entry.option.sub : entry.action;
        if (!description.isEmpty())
            setAccessibleDescription(description);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        if (entry.bot) {
            m_mascot = new BotCharacter(entry.bot->shape, entry.bot->color, mascotSize, 10, false, false, false, this);
            m_mascot->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }
    bool highlighted = false;
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        int w = 10 + 20 + 8 + fm.horizontalAdvance(QStringLiteral("@") + m_entry.option.name) + 10;
        if (!m_entry.option.sub.isEmpty())
            w += 8 + fm.horizontalAdvance(m_entry.option.sub);
        if (!m_entry.action.isEmpty())
            w += 12 + QFontMetrics(ui::font(ui::TextStyle::caption)).horizontalAdvance(m_entry.action);
        // A mascot row is at least as high as its mascot.
        return {w, std::max(fm.height(), m_mascot ? mascotSize : 0) + 12};
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        if (m_mascot)
            m_mascot->setGeometry(10, (height() - mascotSize) / 2, mascotSize, mascotSize);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (highlighted) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 10, 10);
            p.fillPath(shape, Theme::hover());
        }
        const QFontMetrics fm(font());
        int right = width() - 10;
        if (!m_entry.action.isEmpty()) {
            const QFont caption = ui::font(ui::TextStyle::caption);
            const QFontMetrics cm(caption);
            right -= cm.horizontalAdvance(m_entry.action);
            p.setFont(caption);
            p.setPen(Theme::muted());
            p.drawText(QRect(right, 0, cm.horizontalAdvance(m_entry.action), height()), Qt::AlignVCenter,
                       m_entry.action);
            right -= 12;
            p.setFont(font());
        }
        if (!m_mascot)
            ui::paintGlyph(p, m_entry.option.person ? ui::Glyph::person : ui::Glyph::sparkle,
                           QRectF(10 + 2, (height() - 16) / 2.0, 16, 16), Theme::muted());
        int x = 10 + 20 + 8;
        const int baseline = (height() - fm.height()) / 2 + fm.ascent();
        const QString name = QStringLiteral("@") + m_entry.option.name;
        p.setPen(m_entry.bot ? BotCharacter::displayColor(m_entry.bot->color, Theme::side() == Theme::Side::Dark)
                             : Theme::ink());
        p.drawText(QPoint(x, baseline), fm.elidedText(name, Qt::ElideRight, std::max(0, right - x)));
        x += fm.horizontalAdvance(name) + 8;
        if (!m_entry.option.sub.isEmpty() && x < right) {
            p.setPen(Theme::muted());
            p.drawText(QPoint(x, baseline), fm.elidedText(m_entry.option.sub, Qt::ElideRight, right - x));
        }
    }

private:
    MentionEntry m_entry;
    BotCharacter *m_mascot = nullptr;
};

} // namespace

MentionList::MentionList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mentions"));
    setAccessibleName(QStringLiteral("Mention suggestions"));
}

void MentionList::set(const QList<MentionOption> &options, int pick)
{
    QList<MentionEntry> entries;
    entries.reserve(options.size());
    for (const MentionOption &option : options)
        entries.append(MentionEntry{option, std::nullopt, QString()});
    set(entries, pick);
}

void MentionList::set(const QList<MentionEntry> &entries, int pick)
{
    if (entries != m_entries) {
        m_entries = entries;
        // A click on a row can be what changed the entries: it goes once its signal is done.
        for (QAbstractButton *row : std::as_const(m_rows)) {
            row->hide();
            row->deleteLater();
        }
        m_rows.clear();
        for (int i = 0; i < entries.size(); ++i) {
            auto *row = new MentionRow(entries.at(i), this);
            connect(row, &QAbstractButton::clicked, this, [this, i] {
                if (onClick)
                    onClick(i);
            });
            row->show();
            m_rows.append(row);
        }
    }
    int y = 6;
    for (int i = 0; i < m_rows.size(); ++i) {
        auto *row = static_cast<MentionRow *>(m_rows.at(i));
        row->highlighted = i == pick;
        const int h = row->sizeHint().height();
        row->setGeometry(6, y, std::max(0, width() - 12), h);
        row->update();
        y += h + 2;
    }
}

QSize MentionList::sizeHint() const
{
    int w = 0, h = 12;
    for (const QAbstractButton *row : m_rows) {
        w = std::max(w, row->sizeHint().width());
        h += row->sizeHint().height() + 2;
    }
    return {std::min(maxWidth, w + 12), h - (m_rows.isEmpty() ? 0 : 2)};
}

void MentionList::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    ui::paintGlass(p, shape, ui::GlassLook::bar());
}
