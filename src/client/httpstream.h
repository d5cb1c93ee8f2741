#pragma once
// One HTTP/1.1 request whose answer's body is read as it arrives, and which knows whether that
// body ended or was cut off: the reader of the event streams and of the local model's answers.
//
// QNetworkReply cannot be trusted with that difference: a chunked body whose connection closes
// before the zero-size chunk finishes the reply sometimes with RemoteHostClosedError and sometimes
// with no error at all, depending on which way the close reaches it. A stream that ended resumes
// quietly, a cut one counts as a failure, so here the body's own framing decides (see
// HttpResponseParser). Nor does it hold a fast server back: Qt's network thread reads past the
// reply's read buffer, so a loopback server's flood is in memory before an abort reaches it. Here
// nothing more is read from the socket than the buffer holds, and TCP holds the server back.
//
// The request is the one the network access manager sends for a plain GET, or for a POST with a
// body and its Content-Type: Host; a POST's Content-Type, the caller's fields, a POST's
// Content-Length; the jar's cookies; "Connection: Keep-Alive", Accept-Language and User-Agent as
// Qt fills them in; but no Accept-Encoding, so the body comes unencoded. Set-Cookie answers go
// back into the jar. https verifies the peer as the system does and never ignores an error; the
// application proxy applies as for any socket unless the request goes direct; plain http goes
// only to loopback hosts. Redirects of a GET are followed within the origin, at most maxRedirects
// times; one that leaves the origin fails the stream, and so does any redirect of a POST (its
// body is neither sent again nor dropped for a GET).

#include "client/apierror.h"
#include "client/httpresponseparser.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>
#include <utility>

class QNetworkCookieJar;

class HttpStream : public QObject {
    Q_OBJECT
public:
    static constexpr int maxRedirects = 5;

    using Fields = QList<std::pair<QByteArray, QByteArray>>;
    // What goes out besides the URL.
    struct Request {
        // A POST of `body`, typed `contentType` (which it needs); else a GET.
        bool post = false;
        QByteArray contentType;
        QByteArray body;
        // Fields of the caller's own, in order. A name must be a token and not one the stream
        // writes itself; no value may hold CR, LF or NUL. Anything else fails the stream at once.
        Fields fields;
        // Never through the application's proxy.
        bool direct = false;
    };

    // Connects at once. `cookies` may be null. The connection holds at most `readBufferBytes`
    // unread: a reader that takes its time holds the server back instead of filling memory.
    HttpStream(const QUrl &url, QNetworkCookieJar *cookies, qint64 readBufferBytes, QObject *parent = nullptr);
    HttpStream(const QUrl &url, Request request, QNetworkCookieJar *cookies, qint64 readBufferBytes,
               QObject *parent = nullptr);
    // Ends the connection without a word.
    ~HttpStream() override;

    // The final answer's status once its head is in; absent before, and when none came.
    std::optional<int> status() const;
    const HttpResponse &response() const { return m_parser.response(); }
    // Where the answer came from, after redirects.
    QUrl url() const { return m_url; }

    // Up to maxBytes of the body, unframed; empty when nothing is ready yet.
    QByteArray read(qint64 maxBytes);
    // Nothing more will come and nothing is left to read: the answer ended, failed or was
    // aborted. A body's end is learnt by reading: read until read() gives nothing, then ask.
    bool isFinished() const;
    // NoError for a finished answer that ended as its framing says; else the failure.
    QNetworkReply::NetworkError error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    // Ends the connection; finished with OperationCanceledError, and nothing is emitted any more.
    void abort();

signals:
    // Something to look at: the head came in, body bytes arrived, or the connection ended.
    // Emitted from the socket's signals: delete the stream later, not from a slot of this.
    void progressed();

private:
    enum class Stage { Connecting, Head, Body, Ended, Failed };

    void connectTo(const QUrl &url);
    void sendRequest();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onClosed();
    // Reads the head from the socket; true when something changed that a reader should see.
    bool readHead();
    bool headReceived();
    // Moves to the end the parser has reached once the body before it has been read.
    void settle();
    void storeCookies();
    void fail(QNetworkReply::NetworkError error, const QString &text);
    void dropSocket();

    QUrl m_url;
    Request m_request;
    QPointer<QNetworkCookieJar> m_cookies;
    qint64 m_readBufferBytes;
    QAbstractSocket *m_socket = nullptr;
    HttpResponseParser m_parser;
    QByteArray m_body; // unframed body bytes not read yet; at most one socket read's worth
    Stage m_stage = Stage::Connecting;
    bool m_accepted = false; // the final answer's head is in: its status stands, whatever follows
    bool m_closed = false;   // the connection is gone; its last bytes may still be unread
    QAbstractSocket::SocketError m_socketError = QAbstractSocket::UnknownSocketError;
    bool m_hasSocketError = false;
    QString m_socketErrorString;
    int m_redirects = 0;
    QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
    QString m_errorString;
};
