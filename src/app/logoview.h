#pragma once
// The app's logo, drawn rather than loaded, scaled to the widget's width. Decoration only.

#include <QWidget>

class LogoView : public QWidget {
    Q_OBJECT
public:
    explicit LogoView(int width, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
