#pragma once
// The line a bot's bubble shows while the bot works on its reply: a small thinking mascot and the
// live status text. The row fades in when it appears, and a new status cross-fades with the old.

#include <QLabel>
#include <QPointer>
#include <QWidget>

class BotCharacter;

class MacThinkingRow : public QWidget {
    Q_OBJECT
public:
    MacThinkingRow(const QString &color, const QString &label, QWidget *parent = nullptr);
    ~MacThinkingRow() override;

    QString label() const;
    void setLabel(const QString &label);
    void setColor(const QString &color);
    BotCharacter *mascot() const { return m_mascot; }

    // The status text while a reply is prepared, with and without text so far.
    static QString thinkingText() { return QStringLiteral("Thinking\u2026"); }
    static QString writingText() { return QStringLiteral("Writing\u2026"); }

    static constexpr double fadeSeconds = 0.2;
    // The text being replaced, drawn over the new one until it has faded out.
    QLabel *fadingLabel() const { return m_old; }
    QLabel *labelWidget() const { return m_label; }
    bool isAnimating() const { return m_entering || m_old; }
    // Moves the fades to a moment of the shared ticker's clock.
    void advance(double now);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool animates() const;
    void startTicking();
    void finish();

    BotCharacter *m_mascot;
    QLabel *m_label;
    QPointer<QLabel> m_old;
    double m_swapStart = 0;
    bool m_entering = false;
    bool m_entered = false;
    double m_enterStart = 0;
};
