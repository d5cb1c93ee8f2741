#include "ui/dialogs.h"

#include "ui/theme.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

namespace ui {

namespace {

// Room for the title bar's buttons and margins beside the title.
constexpr int titleBarExtras = 140;

} // namespace

int titleWidth(const QDialog *dialog)
{
    QString title = dialog->windowTitle();
    const QString app = QGuiApplication::applicationDisplayName();
    if (!app.isEmpty() && !title.endsWith(app))
        title += QStringLiteral(" \u2014 ") + app;
    QFont bold = dialog->font();
    bold.setBold(true);
    int width = QFontMetrics(bold).horizontalAdvance(title) + titleBarExtras;
    if (const QScreen *screen = dialog->screen())
        width = std::min(width, screen->availableGeometry().width() - 40);
    return width;
}

void themeDialog(QDialog *dialog)
{
    if (!dialog)
        return;
    dialog->setPalette(Theme::palette(Theme::side()));
    QObject::connect(Theme::instance(), &Theme::sideChanged, dialog,
                     [dialog](Theme::Side side) { dialog->setPalette(Theme::palette(side)); });
    // Stock dialogs fix their own size from their layout's minimum (a message box each time it
    // is shown), so the width goes in as a spacer across the layout. An input dialog makes its
    // layout only when first measured.
    (void)dialog->sizeHint();
    auto *spacer = new QSpacerItem(titleWidth(dialog), 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    QLayout *layout = dialog->layout();
    if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    } else if (layout) {
        layout->addItem(spacer);
    } else {
        dialog->setMinimumWidth(int(spacer->sizeHint().width()));
        delete spacer;
    }
}

} // namespace ui
