#include "palette/commandpalette.h"

#include "palette/paletteglyphs.h"
#include "palette/palettelist.h"
#include "ui/glass.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace {

// The title-2 text style: 17 points against the 13-point body.
QFont titleFont(const QFont &base)
{
    QFont f = base;
    const int body = QFontInfo(base).pixelSize();
    f.setPixelSize(std::max(1, int(std::lround(17.0 * body / 13.0))));
    return f;
}

const Spring &resizeSpring()
{
    static const Spring spring(0.2, 1.0);
    return spring;
}

// The card: glass tinted with the background, rounded.
class Card : public QWidget {
public:
    explicit Card(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAccessibleName(QStringLiteral("Command palette"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Nearly opaque: painted glass has no blur, so what lies behind must not show through.
        ui::GlassLook look = ui::GlassLook::dense();
        look.lift = true;
        look.tint = Theme::withAlpha(Theme::background(), 0.55);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CommandPalette::cardRadius,
                             CommandPalette::cardRadius);
        p.fillPath(shape, Theme::withAlpha(Theme::background(), 0.9));
        ui::paintGlass(p, QRectF(rect()), CommandPalette::cardRadius, look);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); } // not the backdrop
};

class SearchIcon : public QWidget {
public:
    explicit SearchIcon(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const qreal side = std::min(width(), height()) * 0.85;
        paletteglyphs::paint(p, QStringLiteral("magnifyingglass"),
                             QRectF((width() - side) / 2, (height() - side) / 2, side, side), Theme::muted());
    }
};

class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::line());
        p.fillRect(rect(), Theme::withAlpha(Theme::ink(), 0.06));
    }
};

} // namespace

CommandPalette::CommandPalette(Session *session, Hooks hooks, QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Command palette"));
    setAccessibleDescription(QStringLiteral("Press Escape to close"));
    m_model = new CommandPaletteModel(session, std::move(hooks), this);

    m_card = new Card(this);
    auto *icon = new SearchIcon(m_card);
    const QFont big = titleFont(font());
    const int iconSide = QFontMetrics(big).height();
    icon->setGeometry(18, (searchHeight - iconSide) / 2, iconSide, iconSide);
    m_field = new QLineEdit(m_card);
    m_field->setObjectName(QStringLiteral("paletteField"));
    m_field->setFrame(false);
    m_field->setFont(big);
    m_field->setPlaceholderText(placeholderText());
    m_field->setAccessibleName(placeholderText());
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->installEventFilter(this);
    const auto colourField = [this] {
        QPalette p = m_field->palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, Theme::ink());
        p.setColor(QPalette::PlaceholderText, Theme::muted());
        m_field->setPalette(p);
    };
    colourField();
    connect(Theme::instance(), &Theme::sideChanged, this, colourField);
    m_field->setGeometry(18 + iconSide + 10, 0, 100, searchHeight);

    m_divider = new Divider(m_card);
    m_list = new PaletteList(m_card);
    m_divider->hide();
    m_list->hide();

    m_resize = new QVariantAnimation(this);
    m_resize->setDuration(std::max(1, int(std::lround(resizeSpring().settlingDuration() * 1000))));
    m_resize->setStartValue(0.0);
    m_resize->setEndValue(1.0);
    connect(m_resize, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const double progress = resizeSpring().value(v.toDouble() * resizeSpring().settlingDuration());
        const int from = m_resize->property("from").toInt();
        const int to = cardHeightFor();
        m_shownHeight = int(std::lround(from + (to - from) * std::min(progress, 1.0)));
        layoutCard(false);
    });

    m_scaleIn = new QVariantAnimation(this);
    m_scaleIn->setDuration(int(std::lround(openSeconds * 1000)));
    m_scaleIn->setEasingCurve(QEasingCurve::OutCubic);
    m_scaleIn->setStartValue(openScale);
    m_scaleIn->setEndValue(1.0);
    // The card grows from a little smaller about its top centre. (Its place is laid out at the
    // scale rather than painted through an effect: the panel around it already fades through one,
    // and effects do not nest.)
    connect(m_scaleIn, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_scale = v.toReal();
        layoutCard(false);
    });
    m_scale = Motion::instance()->reduceMotion() ? 1.0 : openScale;

    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_queryEdited = true;
        m_model->setQuery(text);
        m_queryEdited = false;
    });
    connect(m_model, &CommandPaletteModel::changed, this, &CommandPalette::refresh);
    connect(m_model, &CommandPaletteModel::selChanged, m_list, &PaletteList::setSel);
    connect(m_list, &PaletteList::hovered, m_model, &CommandPaletteModel::setSel);
    connect(m_list, &PaletteList::clicked, this, [this](int row) {
        m_model->setSel(row);
        m_model->perform(m_rows);
    });

    refresh();
    m_shownHeight = cardHeightFor();
}

void CommandPalette::dismissed()
{
    m_model->end();
}

void CommandPalette::refresh()
{
    m_rows = m_model->sections();
    m_list->setRows(m_rows, m_model->sel());
    const bool any = !m_rows.isEmpty();
    m_divider->setVisible(any);
    m_list->setVisible(any);
    layoutCard(m_appeared && m_queryEdited);
}

int CommandPalette::cardHeightFor() const
{
    if (m_rows.isEmpty())
        return searchHeight;
    return searchHeight + 1 + m_list->preferredHeight();
}

void CommandPalette::layoutCard(bool animate)
{
    const int target = cardHeightFor();
    if (animate && !Motion::instance()->reduceMotion() && target != m_shownHeight) {
        m_resize->stop();
        m_resize->setProperty("from", m_shownHeight);
        m_resize->start();
    } else if (!animate && m_resize->state() != QAbstractAnimation::Running) {
        m_shownHeight = target;
    }
    const int full = std::max(0, std::min(cardWidth, width() - 32));
    const int w = int(std::lround(full * m_scale));
    const QRect card((width() - w) / 2, cardTop, w, int(std::lround(m_shownHeight * m_scale)));
    m_card->setGeometry(card);
    const QFontMetrics fm(titleFont(font()));
    const int fieldLeft = 18 + fm.height() + 10;
    m_field->setGeometry(fieldLeft, 0, std::max(0, w - fieldLeft - 18), searchHeight);
    m_divider->setGeometry(0, searchHeight, w, 1);
    m_list->setGeometry(0, searchHeight + 1, w, m_list->preferredHeight());
}

void CommandPalette::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, int(std::lround(0.25 * 255))));
}

void CommandPalette::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // The card takes its own clicks; anything that reaches here fell on the backdrop.
    m_model->close();
}

void CommandPalette::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutCard(false);
}

void CommandPalette::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    open();
}

void CommandPalette::open()
{
    m_opened = true;
    if (m_scale < 1)
        m_scaleIn->start();
    // The caret goes into the field once the palette is on screen.
    QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(Qt::OtherFocusReason); });
    m_model->load();
}

bool CommandPalette::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_field)
        return QWidget::eventFilter(watched, event);
    const auto handles = [](const QKeyEvent *key) {
        switch (key->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        default:
            return false;
        }
    };
    if (event->type() == QEvent::ShortcutOverride) {
        // These keys are the palette's, whatever shortcuts the window has.
        auto *key = static_cast<QKeyEvent *>(event);
        if (handles(key) && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (!handles(key))
        return false;
    switch (key->key()) {
    case Qt::Key_Down:
        m_model->move(+1, int(m_rows.size()));
        break;
    case Qt::Key_Up:
        m_model->move(-1, int(m_rows.size()));
        break;
    case Qt::Key_Escape:
        m_model->close();
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!key->isAutoRepeat()) {
            const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            m_model->jumpSection(back ? -1 : +1, m_rows);
        }
        break;
    default: // Return and Enter
        m_model->perform(m_rows);
        break;
    }
    return true;
}
