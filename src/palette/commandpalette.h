#pragma once
// The command palette over the main window: a dimmed backdrop and, hanging below the window's
// top, a card of glass with the search field and the sectioned result list. It is driven from the
// keyboard while the field has focus: Up and Down move (wrapping, auto-repeat too), Tab and
// Shift+Tab jump between sections, Return runs the selected row, Escape closes; the pointer
// selects a row by hovering and runs it by a click, and a click on the backdrop closes.
//
// The caller makes a fresh one for each showing (`CommandPalette(isPresented, onSelect)`: the
// hooks carry both) and removes it once its flag is cleared. Closing in any way clears the flag
// through the hooks and ends the model's work.

#include "palette/palettemodel.h"

#include <QPointer>
#include <QWidget>

class PaletteList;
class QLineEdit;
class QVariantAnimation;
class Session;

class CommandPalette : public QWidget {
    Q_OBJECT
public:
    using Item = CommandPaletteModel::Item;
    using Action = CommandPaletteModel::Action;
    using Hooks = CommandPaletteModel::Hooks;

    static constexpr int cardWidth = 640;
    static constexpr int cardTop = 90;
    static constexpr int cardRadius = 26;
    static constexpr int searchHeight = 54;
    static constexpr double openSeconds = 0.15;
    static constexpr double openScale = 0.96;

    static QString placeholderText() { return QStringLiteral("Search bots, rooms and messages"); }

    // Starts loading bots and rooms once it is first shown.
    CommandPalette(Session *session, Hooks hooks, QWidget *parent = nullptr);

    // Records a visit in the recent list (the main window calls it on every selection change).
    static void remember(const std::optional<PaletteTarget> &target) { CommandPaletteModel::remember(target); }

    CommandPaletteModel *model() const { return m_model; }
    QLineEdit *field() const { return m_field; }
    PaletteList *list() const { return m_list; }
    QWidget *card() const { return m_card; }
    // The rows shown now (the model's sections as of its last change).
    const QList<Item> &rows() const { return m_rows; }
    // True once the scale-in has started.
    bool opened() const { return m_opened; }
    // The card's scale now: openScale before the palette opens, 1 once it has.
    qreal cardScale() const { return m_scale; }

    // The caller cleared its flag by itself: the work ends, nothing more arrives.
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    // The card's place; `animate` lets its height follow with a spring.
    void layoutCard(bool animate);
    int cardHeightFor() const;
    void open();

    CommandPaletteModel *m_model = nullptr;
    QWidget *m_card = nullptr;
    QLineEdit *m_field = nullptr;
    QWidget *m_divider = nullptr;
    PaletteList *m_list = nullptr;
    QList<Item> m_rows;
    bool m_opened = false;
    qreal m_scale = 1;
    bool m_appeared = false;
    bool m_queryEdited = false;
    int m_shownHeight = 0;
    QVariantAnimation *m_resize = nullptr;
    QVariantAnimation *m_scaleIn = nullptr;
};
