#pragma once
// An indeterminate progress indicator: a turning arc, redrawn on the shared frame ticker only
// while it is shown (a still arc under reduce motion).

#include <QWidget>

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    enum class Size { small, regular };
    explicit BusyIndicator(Size size = Size::regular, QWidget *parent = nullptr);
    ~BusyIndicator() override;

    bool isAnimating() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Size m_size;
};
