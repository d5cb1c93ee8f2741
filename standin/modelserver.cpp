#include "standin/modelserver.h"

#include <httplib.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace standin {

struct ModelServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<std::string> models{"standin-small"};
    Script script = &ModelServer::demoAnswer;
    std::vector<std::string> requests;
    int modelListDelayMs = 0;
    size_t modelListFloodBytes = 0;
    int modelListRequests = 0;
    std::atomic<size_t> written{0};
    std::vector<std::vector<std::pair<std::string, std::string>>> headers;

    // Sleeps in short steps so that stop() never waits long for a stream.
    bool pause(int ms)
    {
        for (int waited = 0; waited < ms && !stopping; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms - waited)));
        return !stopping;
    }
};

namespace {

std::string chunkEvent(const std::string &piece, bool last)
{
    QJsonObject delta;
    if (!piece.empty())
        delta.insert(QStringLiteral("content"), QString::fromStdString(piece));
    QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}};
    choice.insert(QStringLiteral("finish_reason"), last ? QJsonValue(QStringLiteral("stop")) : QJsonValue());
    const QJsonObject event{{QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                            {QStringLiteral("choices"), QJsonArray{choice}}};
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() + "\n\n";
}

} // namespace

ModelServer::ModelServer() : d(std::make_unique<Impl>())
{
    d->server.set_keep_alive_max_count(1);
    d->server.Get("/v1/models", [this](const httplib::Request &, httplib::Response &res) {
        int delay = 0;
        size_t flood = 0;
        {
            const std::lock_guard lock(d->mutex);
            ++d->modelListRequests;
            delay = d->modelListDelayMs;
            flood = d->modelListFloodBytes;
        }
        if (delay > 0 && !d->pause(delay))
            return;
        QJsonArray data;
        {
            const std::lock_guard lock(d->mutex);
            for (const std::string &id : d->models)
                data.append(QJsonObject{{QStringLiteral("id"), QString::fromStdString(id)},
                                        {QStringLiteral("object"), QStringLiteral("model")}});
        }
        if (flood == 0) {
            const QJsonObject body{{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data}};
            res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
            return;
        }
        // The same list, its data going on with more models as fast as the client takes them.
        std::string list = R"({"object":"list","data":)"
                           + QJsonDocument(data).toJson(QJsonDocument::Compact).toStdString();
        list.pop_back(); // the data's "]", which comes after the flood
        auto sent = std::make_shared<size_t>(0);
        auto comma = std::make_shared<bool>(!data.isEmpty());
        res.set_chunked_content_provider("application/json",
                                         [this, list, flood, sent, comma](size_t, httplib::DataSink &sink) {
            std::string piece = *sent == 0 ? list : std::string();
            const bool last = *sent >= flood;
            if (last) {
                piece += "]}";
            } else {
                while (piece.size() < 64 * 1024) {
                    piece += std::exchange(*comma, true) ? "," : "";
                    piece += R"({"id":"standin-more","object":"model"})";
                }
            }
            if (!sink.write(piece.data(), piece.size()))
                return false;
            d->written += piece.size();
            *sent += piece.size();
            if (last)
                sink.done();
            return true;
        });
    });
    d->server.Post("/v1/chat/completions", [this](const httplib::Request &req, httplib::Response &res) {
        std::string instructions;
        std::string prompt;
        const QJsonArray messages = QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                                        .object()
                                        .value(QStringLiteral("messages"))
                                        .toArray();
        for (const QJsonValue &m : messages) {
            const QString role = m.toObject().value(QStringLiteral("role")).toString();
            const std::string content = m.toObject().value(QStringLiteral("content")).toString().toStdString();
            if (role == QLatin1String("system"))
                instructions = content;
            else if (role == QLatin1String("user"))
                prompt = content;
        }
        Script script;
        {
            const std::lock_guard lock(d->mutex);
            d->requests.push_back(req.body);
            std::vector<std::pair<std::string, std::string>> block;
            for (const auto &[name, value] : req.headers) {
                std::string lower = name;
                for (char &c : lower)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                block.emplace_back(lower, value);
            }
            d->headers.push_back(std::move(block));
            script = d->script;
        }
        auto answer = std::make_shared<Answer>(script(instructions, prompt));
        if (answer->status != 200) {
            res.status = answer->status;
            res.set_content(R"({"error":{"message":"scripted failure"}})", "application/json");
            return;
        }
        auto next = std::make_shared<size_t>(0);
        const size_t total = answer->pieces.size() * size_t(std::max(1, answer->repeat));
        res.set_chunked_content_provider("text/event-stream",
                                         [this, answer, next, total](size_t, httplib::DataSink &sink) {
            const auto send = [&](const std::string &bytes) {
                if (!sink.write(bytes.data(), bytes.size()))
                    return false;
                d->written += bytes.size();
                return true;
            };
            if (*next < total) {
                if (!d->pause(answer->delayMs))
                    return false;
                return send(chunkEvent(answer->pieces[(*next)++ % answer->pieces.size()], false));
            }
            if (answer->keepAliveMs > 0) {
                // Comments only: the connection lives, nothing is said.
                for (int held = 0; held < answer->holdMs; held += answer->keepAliveMs) {
                    if (!d->pause(answer->keepAliveMs) || !send(": keep-alive\n\n"))
                        return false;
                }
                answer->holdMs = 0;
            }
            if (answer->holdMs > 0 && !d->pause(std::exchange(answer->holdMs, 0)))
                return false;
            if (answer->cutOff)
                return false; // closes the connection without the stream's end
            send(chunkEvent({}, true) + "data: [DONE]\n\n");
            sink.done();
            return true;
        });
    });
}

ModelServer::~ModelServer()
{
    stop();
}

bool ModelServer::start(int port)
{
    if (d->thread.joinable())
        return false;
    d->stopping = false;
    d->port = port == 0 ? d->server.bind_to_any_port("127.0.0.1")
                        : (d->server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (d->port <= 0)
        return false;
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    return true;
}

void ModelServer::stop()
{
    d->stopping = true;
    if (d->thread.joinable()) {
        d->server.stop();
        d->thread.join();
    }
}

int ModelServer::port() const
{
    return d->port;
}

std::string ModelServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(d->port) + "/v1";
}

void ModelServer::setModels(std::vector<std::string> ids)
{
    const std::lock_guard lock(d->mutex);
    d->models = std::move(ids);
}

void ModelServer::setModelListDelayMs(int ms)
{
    const std::lock_guard lock(d->mutex);
    d->modelListDelayMs = ms;
}

void ModelServer::setModelListFloodBytes(size_t bytes)
{
    const std::lock_guard lock(d->mutex);
    d->modelListFloodBytes = bytes;
}

int ModelServer::modelListRequests() const
{
    const std::lock_guard lock(d->mutex);
    return d->modelListRequests;
}

size_t ModelServer::bytesWritten() const
{
    return d->written;
}

void ModelServer::setScript(Script script)
{
    const std::lock_guard lock(d->mutex);
    d->script = std::move(script);
}

std::vector<std::string> ModelServer::requests() const
{
    const std::lock_guard lock(d->mutex);
    return d->requests;
}

std::vector<std::vector<std::pair<std::string, std::string>>> ModelServer::headers() const
{
    const std::lock_guard lock(d->mutex);
    return d->headers;
}

std::vector<std::string> ModelServer::words(const std::string &text)
{
    std::vector<std::string> out;
    std::string piece;
    for (char c : text) {
        piece += c;
        if (c == ' ' || c == '\n') {
            out.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty())
        out.push_back(std::move(piece));
    return out;
}

ModelServer::Answer ModelServer::demoAnswer(const std::string &instructions, const std::string &prompt)
{
    Answer answer;
    answer.delayMs = 45;
    if (instructions.rfind("You summarise", 0) == 0) {
        // A bullet for each of the last few lines of the transcript, which follows the first blank line.
        const size_t start = prompt.find("\n\n");
        const QString transcript = QString::fromStdString(start == std::string::npos ? std::string()
                                                                                     : prompt.substr(start + 2));
        QStringList lines = transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines = lines.mid(std::max<qsizetype>(0, lines.size() - 4));
        QString summary;
        for (const QString &line : std::as_const(lines)) {
            const qsizetype colon = line.indexOf(QLatin1String(": "));
            QString said = colon < 0 ? line : line.mid(colon + 2);
            if (said.size() > 90)
                said = said.left(87) + QStringLiteral("...");
            summary += QStringLiteral("- **") + (colon < 0 ? QStringLiteral("Someone") : line.left(colon))
                       + QStringLiteral("**: ") + said + QLatin1Char('\n');
        }
        if (summary.isEmpty())
            summary = QStringLiteral("- Nothing has been said in this thread yet.");
        answer.pieces = words(summary.trimmed().toStdString());
    } else {
        answer.pieces = words("Me: Thanks! Could you send me the final figures by Friday, and flag anything that "
                              "still needs a decision before the launch?");
    }
    return answer;
}

} // namespace standin
