#pragma once
// An indeterminate progress indicator: a turning arc, redrawn on the shared frame ticker only
// while it is shown (a still arc under reduce motion).

#include "ui/animatedwidget.h"

class BusyIndicator : public AnimatedWidget {
    Q_OBJECT
public:
    enum class Size { small, regular };
    explicit BusyIndicator(Size size = Size::regular, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Size m_size;
};
