#include "chat/quotebar.h"

#include "client/plainpreview.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The symbol at the bar's leading edge.
class QuoteIcon : public QWidget {
public:
    explicit QuoteIcon(QWidget *parent) : QWidget(parent) { setFixedSize(16, 16); }
    ui::Glyph glyph = ui::Glyph::quote;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        ui::paintGlyph(p, glyph, QRectF(rect()), Theme::muted());
    }
};

} // namespace

MacQuoteBar::MacQuoteBar(const Message &message, const QString &author, bool branch, std::function<void()> cancel,
                         QWidget *parent)
    : QWidget(parent), m_onCancel(std::move(cancel)), m_icon(new QuoteIcon(this)), m_title(new QLabel(this)),
      m_preview(new ui::LinesLabel(2, this)), m_cancel(new ui::GlyphButton(ui::Glyph::close, {}, this))
{
    setObjectName(QStringLiteral("quoteBar"));
    m_title->setObjectName(QStringLiteral("quoteTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ui::font(ui::TextStyle::callout, QFont::Medium));
    m_preview->setObjectName(QStringLiteral("quotePreview"));
    m_preview->setFont(ui::font(ui::TextStyle::callout));
    m_cancel->setObjectName(QStringLiteral("cancelQuote"));
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_title);
    texts->addWidget(m_preview);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);

    const auto colours = [this] {
        QPalette p = m_title->palette();
        p.setColor(QPalette::WindowText, Theme::ink());
        m_title->setPalette(p);
        m_preview->setColor(Theme::muted());
        m_cancel->setGlyphColor(Theme::muted());
    };
    colours();
    connect(Theme::instance(), &Theme::sideChanged, this, colours);
    set(message, author, branch);
}

QString MacQuoteBar::titleFor(bool branch, const QString &author)
{
    return (branch ? QStringLiteral("New thread from") : QStringLiteral("Quoting")) + QLatin1Char(' ') + author;
}

void MacQuoteBar::set(const Message &message, const QString &author, bool branch)
{
    m_branch = branch;
    static_cast<QuoteIcon *>(m_icon)->glyph = branch ? ui::Glyph::thread : ui::Glyph::quote;
    m_icon->update();
    m_title->setText(titleFor(branch, author));
    m_preview->setText(plainPreview(message.content));
    const QString cancel = branch ? QStringLiteral("Cancel thread") : QStringLiteral("Cancel quote");
    m_cancel->setAccessibleName(cancel);
    m_cancel->setToolTip(cancel);
    setAccessibleName(m_title->text());
}

QString MacQuoteBar::title() const
{
    return m_title->text();
}

QString MacQuoteBar::preview() const
{
    return m_preview->text();
}

void MacQuoteBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    ui::paintGlass(p, shape, ui::GlassLook::bar());
}
