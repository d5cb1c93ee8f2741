#pragma once
// The ways a call to the service fails, and the result type every call returns.

#include <QList>
#include <QNetworkReply>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

// A reply with a status outside 200..299, or a failure the client reports in the same form.
struct APIError {
    qint64 status = 0;
    QString message;
    std::optional<QString> code;
    bool retryable = false;

    QString description() const { return message; }
    friend bool operator==(const APIError &, const APIError &) = default;
};

// The short lower-case reason phrase of an HTTP status, "unauthorized" for 401.
QString httpStatusText(int status);

class Error {
public:
    enum class Kind {
        Api,       // the service answered with an error status
        Transport, // no usable reply: connection, time-out, cancellation, oversized reply
        Decode,    // a 2xx reply that does not decode into the expected type
        Encode,    // the request body could not be written
    };

    Error(APIError api) : m_kind(Kind::Api), m_api(std::move(api)) {} // NOLINT: implicit on purpose
    static Error transport(QNetworkReply::NetworkError code, const QString &text);
    static Error decode(const QString &text);
    static Error encode(const QString &text);

    Kind kind() const { return m_kind; }
    bool isApi() const { return m_kind == Kind::Api; }
    const APIError &api() const { return m_api; }
    // 0 unless the service answered.
    qint64 status() const { return m_kind == Kind::Api ? m_api.status : 0; }
    QNetworkReply::NetworkError networkError() const { return m_network; }
    bool isCancelled() const { return m_kind == Kind::Transport && m_network == QNetworkReply::OperationCanceledError; }
    // The text views show.
    QString description() const { return m_kind == Kind::Api ? m_api.message : m_text; }

private:
    Error(Kind kind, const QString &text) : m_kind(kind), m_text(text) {}
    Kind m_kind;
    APIError m_api;
    QString m_text;
    QNetworkReply::NetworkError m_network = QNetworkReply::NoError;
};

// The status and header fields of an exchange.
struct HttpResponse {
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // A header's value; names compare without regard to case. Empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

template <class T>
class Result {
public:
    // An empty result is a failure, so a result that was never filled in cannot pass for success.
    Result() : m_v(Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("no result"))) {}
    Result(T value) : m_v(std::move(value)) {}               // NOLINT
    Result(Error error) : m_v(std::move(error)) {}           // NOLINT
    Result(APIError error) : m_v(Error(std::move(error))) {} // NOLINT

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(m_v); }
    const T &value() const { return std::get<0>(m_v); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    const Error &error() const { return std::get<1>(m_v); }

private:
    std::variant<T, Error> m_v;
};

// A decoded reply together with the response it came in.
template <class T>
struct Reply {
    T value;
    HttpResponse response;
};
