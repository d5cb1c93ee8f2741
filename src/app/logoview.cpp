#include "app/logoview.h"

#include "mascot/bloub.h"
#include "ui/theme.h"

#include <QPainter>

LogoView::LogoView(int width, QWidget *parent) : QWidget(parent)
{
    setFixedSize(width, width);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LogoView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The mascot at rest, in ink: the app's mark.
    Bloub::draw(p, QSizeF(size()), QStringLiteral("idle"), Theme::ink(), false, true, 0);
}
