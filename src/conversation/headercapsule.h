#pragma once
// The glass capsule a chat's and a room's header sit in: lighter under the pointer, its name in
// the theme's ink whatever palette the label was last given.

#include <QAbstractButton>

class QLabel;

class HeaderCapsule : public QAbstractButton {
    Q_OBJECT
public:
    explicit HeaderCapsule(QWidget *parent = nullptr);

protected:
    // The label that names what the header shows; painted in the theme's ink.
    void setNameLabel(QLabel *name) { m_nameLabel = name; }

    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QLabel *m_nameLabel = nullptr;
};
