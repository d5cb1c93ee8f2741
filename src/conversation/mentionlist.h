#pragma once
// The "@" suggestions of a message being typed, in a glass popup over the composer: one row a
// person or bot, the highlighted one marked. A bot chat's rows carry a glyph; a room's carry the
// bot's mascot and colour, and a caption on bots that a mention would add.

#include "client/models.h"
#include "conversation/mentions.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

// One row of the suggestions.
struct MentionEntry {
    MentionOption option;
    // The bot the row names, shown by its mascot and with its name in its colour; without one
    // the row shows a person or bot glyph.
    std::optional<Bot> bot;
    // Said at the row's end and to screen readers in place of the secondary line.
    QString action;

    friend bool operator==(const MentionEntry &, const MentionEntry &) = default;
};

class MentionList : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 320;

    explicit MentionList(QWidget *parent = nullptr);
    // Rows are built again only when the entries change; `pick` is the highlighted row.
    void set(const QList<MentionEntry> &entries, int pick);
    void set(const QList<MentionOption> &options, int pick);
    QList<QAbstractButton *> rows() const { return m_rows; }
    std::function<void(int)> onClick;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<MentionEntry> m_entries;
    QList<QAbstractButton *> m_rows;
};
