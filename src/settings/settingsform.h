#pragma once
// The grouped form every settings pane is laid out in: titled sections, each a rounded card of
// rows with hairlines between them, and the small controls the panes share.

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace settingsform {

// A switch: a checkable button drawn as a pill with a knob; its accessible name is its title.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(const QString &accessibleName, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {36, 20}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A plain-text label: text from the service or the user never becomes markup.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);
// A secondary note under a row's title: caption size, muted, wrapping.
QLabel *noteLabel(const QString &text, QWidget *parent = nullptr);

// An error's text in red, wrapping; hidden while empty.
QLabel *errorLabel(QWidget *parent = nullptr);
// A line in the secondary style ("Loading…", "No connectors yet").
QLabel *secondaryLabel(const QString &text, QWidget *parent = nullptr);
// Shows `text` in an error label, or hides it for none.
void showError(QLabel *label, const std::optional<QString> &text);

// One rounded group of rows.
class Section : public QWidget {
    Q_OBJECT
public:
    explicit Section(QWidget *parent = nullptr);
    // A row: its title (and a note under it when given) on the left, `control` on the right.
    QWidget *addRow(const QString &title, QWidget *control, const QString &note = {});
    // A switch row; returns the switch.
    Switch *addSwitch(const QString &title, const QString &note = {});
    // A row that is the widget itself, full width.
    QWidget *addWidget(QWidget *widget);
    // Rows shown or hidden keep their hairlines right.
    void setRowVisible(QWidget *row, bool visible);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_rows;
};

// The form: sections under their headers, top aligned.
class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget *parent = nullptr);
    // A section headed by `title` (none when empty); the header hides and shows with it.
    Section *addSection(const QString &title = {}, bool atTop = false);
    void setSectionVisible(Section *section, bool visible);
    // Makes the form scroll inside a plain area that fills the pane.
    QWidget *inScrollArea(QWidget *pane);

private:
    QVBoxLayout *m_layout;
};

} // namespace settingsform
