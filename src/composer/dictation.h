#pragma once
// Dictation for the composer: the microphone turned into text by the speech recogniser.
//
// start() runs the checks (microphone, recogniser permission, availability, a supported locale),
// then one recognition run; its text reaches the caller's closure on every result, as the whole
// text of the run so far (final segments joined, then the latest volatile one). A failure to start
// is one message in problem(), which the reader shows and clears. Each start and stop raises the
// run counter, so an overtaken start never touches a newer run.
//
// stop(false) ends listening but lets the text of what was already heard arrive; stop(true) drops
// it. Whoever owns a Dictation stops it with true before letting it go.

#include "platform/boundtask.h"
#include "platform/speechrecognition.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Dictation : public QObject {
    Q_OBJECT
public:
    using OnText = std::function<void(const QString &)>;

    explicit Dictation(std::shared_ptr<SpeechRecognition> recognition, QObject *parent = nullptr);
    ~Dictation() override;

    bool listening() const { return m_listening; }
    bool wanted() const { return m_wanted; }
    const std::optional<QString> &problem() const { return m_problem; }
    // The reader clears it after showing it; the same text set again notifies nobody.
    void setProblem(const std::optional<QString> &problem);
    int session() const { return m_session; }

    void start(OnText onText);
    void stop(bool cancelResults);

    // The committed text and a new segment, with one space between them only where neither side
    // has white space and neither is empty.
    static QString joined(const QString &committed, const QString &text);
    // The application's name, as the failure messages give it.
    static QString appDisplayName();

signals:
    void listeningChanged(bool listening);
    void wantedChanged(bool wanted);
    void problemChanged(const std::optional<QString> &problem);

private:
    BoundTask run(OnText onText, int id);
    bool isCurrent(int id) const { return m_wanted && m_session == id; }
    void report(int id, const QString &message);
    void setListening(bool on);
    void setWanted(bool on);
    void dropResults();

    std::shared_ptr<SpeechRecognition> m_recognition;
    bool m_listening = false;
    bool m_wanted = false;
    std::optional<QString> m_problem;
    int m_session = 0;
    // The run that listens now.
    QPointer<SpeechRun> m_run;
    // The run whose results still reach a closure: the current one, or one draining after a stop.
    QPointer<SpeechRun> m_results;
};
