#pragma once
// The line a bot's bubble shows while the bot works on its reply: a small thinking mascot and the
// live status text.

#include <QWidget>

class BotCharacter;
class QLabel;

class MacThinkingRow : public QWidget {
    Q_OBJECT
public:
    MacThinkingRow(const QString &color, const QString &label, QWidget *parent = nullptr);

    QString label() const;
    void setLabel(const QString &label);
    void setColor(const QString &color);
    BotCharacter *mascot() const { return m_mascot; }

    // The status text while a reply is prepared, with and without text so far.
    static QString thinkingText() { return QStringLiteral("Thinking\u2026"); }
    static QString writingText() { return QStringLiteral("Writing\u2026"); }

private:
    BotCharacter *m_mascot;
    QLabel *m_label;
};
