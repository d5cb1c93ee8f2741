#include "standin/standin.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace standin {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Form decoding of one query component: "+" is a space, a malformed escape stays as it is.
std::string decodeComponent(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::multimap<std::string, std::string> parseQuery(const std::string &query)
{
    std::multimap<std::string, std::string> params;
    size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            if (eq == std::string::npos)
                params.emplace(decodeComponent(pair), std::string());
            else
                params.emplace(decodeComponent(pair.substr(0, eq)), decodeComponent(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return params;
}

std::string jsonEscape(const std::string &s)
{
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                static const char digits[] = "0123456789abcdef";
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 0xf];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::optional<long long> asNumber(const std::string &s)
{
    long long v = 0;
    const auto *end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return v;
}

// One accepted connection, as the worker thread that serves it sees it.
struct Connection {
    int fd = -1;
    int wakeFd = -1;      // readable once the server stops
    std::string captured; // the bytes of the current request as read from the socket
    bool drop = false;    // the handler asked to close without answering
};

thread_local Connection *currentConnection = nullptr;

// Waits until fd is ready for `events`. When the server stops while waiting, gives up, unless
// `alwaysGiveUpOnStop` is false and the socket is ready at that same moment.
bool waitReady(const Connection &c, short events, int timeoutMs, bool alwaysGiveUpOnStop)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{c.fd, short(events | POLLRDHUP), 0}, {c.wakeFd, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        const int r = ::poll(fds, 2, int(std::max<long long>(0, left.count())));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[1].revents && (alwaysGiveUpOnStop || !fds[0].revents))
            return false;
        if (fds[0].revents)
            return true; // errors and hang-ups too: the following read or write reports them
        if (r == 0)
            return false;
    }
}

// httplib's own socket stream neither lets a stopping server interrupt it, nor sends without
// SIGPIPE in the build Debian ships, nor shows us the raw request; this one does all three.
class ConnectionStream final : public httplib::Stream {
public:
    explicit ConnectionStream(Connection &c) : c_(c) {}

    bool is_readable() const override { return waitReady(c_, POLLIN, kTimeoutMs, false); }

    bool is_writable() const override
    {
        // Only a closed or failed peer counts as not writable: a full buffer is the next write's
        // business, and the event-stream providers use this to notice a client that went away.
        pollfd p{c_.fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) < 0)
            return errno == EINTR;
        return !c_.drop && !(p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
    }

    ssize_t read(char *ptr, size_t size) override
    {
        if (!is_readable())
            return -1;
        ssize_t n;
        do {
            n = ::recv(c_.fd, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        if (n > 0)
            c_.captured.append(ptr, size_t(n));
        return n;
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (c_.drop || !waitReady(c_, POLLOUT, kTimeoutMs, false))
            return -1;
        ssize_t n;
        do {
            n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    socket_t socket() const override { return c_.fd; }

private:
    static constexpr int kTimeoutMs = 5000;

    void address(bool local, std::string &ip, int &port) const
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof(addr);
        const int r = local ? ::getsockname(c_.fd, reinterpret_cast<sockaddr *>(&addr), &len)
                            : ::getpeername(c_.fd, reinterpret_cast<sockaddr *>(&addr), &len);
        if (r != 0 || addr.ss_family != AF_INET)
            return;
        const auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
        char buf[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof(buf));
        ip = buf;
        port = ntohs(in->sin_port);
    }

    Connection &c_;
};

// One thread per connection: event streams and idle keep-alive connections hold their thread,
// and a fixed pool would make later requests queue behind them.
class ConnectionThreads final : public httplib::TaskQueue {
public:
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> fn) override
    {
        reap();
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([fn = std::move(fn), done] {
                                fn();
                                done->store(true);
                            }),
                            done});
    }

    void shutdown() override
    {
        for (auto &w : workers_)
            if (w.thread.joinable())
                w.thread.join();
        workers_.clear();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reap()
    {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::list<Worker> workers_;
};

class HttpServer final : public httplib::Server {
public:
    explicit HttpServer(int wakeFd) : wakeFd_(wakeFd) {}

private:
    bool process_and_close_socket(socket_t sock) override
    {
        const int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        Connection conn;
        conn.fd = sock;
        conn.wakeFd = wakeFd_;
        currentConnection = &conn;
        ConnectionStream stream(conn);
        bool ok = true;
        // The connection stays open for the next request until it idles too long or the server stops.
        for (size_t left = keep_alive_max_count_;
             left > 0 && waitReady(conn, POLLIN, int(keep_alive_timeout_sec_ * 1000), true); --left) {
            conn.captured.clear();
            bool closed = false;
            ok = process_request(stream, left == 1, closed, [](httplib::Request &req) {
                req.ranges.clear(); // scripted replies go out whole
            });
            if (!ok || closed || conn.drop)
                break;
        }
        currentConnection = nullptr;
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    int wakeFd_;
};

struct StreamState {
    std::string channel;
    std::string pending; // bytes waiting to be written
    bool closing = false;
};

struct KeptEvent {
    std::string id;
    std::string bytes;
};

} // namespace

// ---------------------------------------------------------------------------------------------

bool Request::hasHeader(const std::string &name) const
{
    return headers.count(lower(name)) > 0;
}

std::string Request::header(const std::string &name) const
{
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

std::string Request::param(const std::string &name) const
{
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

Reply Reply::json(std::string body, int status)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply Reply::error(int status, const std::string &message)
{
    return json("{\"error\":\"" + jsonEscape(message) + "\"}", status);
}

Reply Reply::text(std::string body, int status, std::string contentType)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

Reply &Reply::header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply &Reply::cookie(const std::string &name, const std::string &value, const std::string &attributes)
{
    std::string v = name + "=" + value;
    if (!attributes.empty())
        v += "; " + attributes;
    return header("Set-Cookie", std::move(v));
}

// ---------------------------------------------------------------------------------------------

struct Server::Impl {
    mutable std::mutex mutex;
    std::condition_variable cv;

    std::map<std::string, std::deque<Reply>> onceScripts;
    std::map<std::string, Handler> scripts;
    Handler fallback;
    std::vector<Request> log;

    std::map<std::string, std::vector<KeptEvent>> history;
    long long lastId = 0;
    std::list<std::shared_ptr<StreamState>> streams;

    // Lifetime; `stopping` is written under `mutex` so that waiters cannot miss it.
    std::mutex lifeMutex; // serialises start() and stop()
    std::unique_ptr<HttpServer> http;
    std::thread thread;
    int wakeFd = -1;
    std::atomic<bool> isRunning{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> port{0};

    // Delayed tasks (after()); cancelled and joined by the destructor.
    std::mutex laterMutex;
    std::condition_variable laterCv;
    bool laterCancelled = false;
    std::vector<std::thread> later;

    static std::string key(const std::string &method, const std::string &pathOrTarget)
    {
        return upper(method) + ' ' + pathOrTarget;
    }

    static std::string channelOf(const Request &r)
    {
        const std::string board = r.param("board");
        if (!board.empty() && board != "0")
            return "board";
        if (!r.param("thread_id").empty())
            return "thread:" + r.param("thread_id");
        if (!r.param("room_id").empty())
            return "room:" + r.param("room_id");
        return {};
    }

    Request describe(const httplib::Request &req, const Connection *conn) const
    {
        Request r;
        r.method = req.method;
        r.target = req.target;
        const auto q = r.target.find('?');
        r.path = r.target.substr(0, q);
        if (q != std::string::npos)
            r.query = r.target.substr(q + 1);
        r.params = parseQuery(r.query);

        // The header block as it came over the wire: httplib adds entries of its own to req.headers.
        static const std::string none;
        const std::string &raw = conn ? conn->captured : none;
        const auto headEnd = raw.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            size_t pos = raw.find("\r\n") + 2;
            while (pos < headEnd + 2) {
                const auto eol = raw.find("\r\n", pos);
                const std::string line = raw.substr(pos, eol - pos);
                pos = eol + 2;
                const auto colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                const std::string name = lower(trim(line.substr(0, colon)));
                const std::string value = trim(line.substr(colon + 1));
                auto [it, inserted] = r.headers.emplace(name, value);
                if (!inserted)
                    it->second += (name == "cookie" ? "; " : ", ") + value;
            }
        } else {
            static const std::set<std::string> added = {"remote_addr", "remote_port", "local_addr", "local_port"};
            for (const auto &[name, value] : req.headers)
                if (!added.count(lower(name)))
                    r.headers.emplace(lower(name), value);
        }

        // httplib parses multipart bodies into parts and leaves req.body empty; keep the bytes.
        if (req.is_multipart_form_data() && headEnd != std::string::npos && !req.has_header("Transfer-Encoding"))
            r.body = raw.substr(headEnd + 4);
        else
            r.body = req.body;
        return r;
    }

    void serve(const httplib::Request &req, httplib::Response &res)
    {
        Connection *conn = currentConnection;
        Request r = describe(req, conn);

        std::optional<Reply> reply;
        Handler handler;
        bool eventStream = false;
        {
            std::lock_guard lock(mutex);
            log.push_back(r);
            for (const auto &k : {key(r.method, r.target), key(r.method, r.path)}) {
                if (auto it = onceScripts.find(k); it != onceScripts.end() && !it->second.empty()) {
                    reply = std::move(it->second.front());
                    it->second.pop_front();
                    if (it->second.empty())
                        onceScripts.erase(it);
                    break;
                }
                if (auto it = scripts.find(k); it != scripts.end()) {
                    handler = it->second;
                    break;
                }
                if (r.target == r.path)
                    break; // one key only
            }
            if (!reply && !handler) {
                if (r.method == "GET" && r.path == "/api/events")
                    eventStream = true;
                else
                    handler = fallback;
            }
        }

        if (eventStream) {
            openStream(r, res);
            return;
        }
        if (!reply)
            reply = handler ? handler(r) : Reply::error(404, "not found");

        if (reply->delayMs > 0) {
            std::unique_lock lock(mutex);
            cv.wait_for(lock, std::chrono::milliseconds(reply->delayMs), [this] { return stopping.load(); });
        }
        if (reply->drop && conn) {
            // Nothing of a reply goes out: the connection ends and the client sees a transport error.
            conn->drop = true;
            ::shutdown(conn->fd, SHUT_RDWR);
            return;
        }

        res.status = reply->status;
        std::string contentType = reply->contentType;
        for (const auto &[name, value] : reply->headers) {
            if (lower(name) == "content-type")
                contentType = value;
            else
                res.set_header(name, value);
        }
        if (reply->status == 204 || reply->status == 304 || reply->status < 200)
            return; // these carry no body; one sent anyway would corrupt the next reply on the connection
        if (contentType.empty())
            res.body = reply->body;
        else
            res.set_content(reply->body, contentType);
    }

    void openStream(const Request &r, httplib::Response &res)
    {
        const std::string channel = channelOf(r);
        if (channel.empty()) {
            res.status = 400;
            res.set_content("{\"error\":\"no channel\"}", "application/json");
            return;
        }
        auto st = std::make_shared<StreamState>();
        st->channel = channel;
        {
            std::lock_guard lock(mutex);
            const std::string after = r.param("after");
            if (!after.empty()) {
                const auto &kept = history[channel];
                const auto afterNumber = asNumber(after);
                if (afterNumber) {
                    for (const auto &e : kept) {
                        const auto n = asNumber(e.id);
                        if (n && *n > *afterNumber)
                            st->pending += e.bytes;
                    }
                } else {
                    // An id that is not a number: replay what came after the event that had it.
                    const auto it = std::find_if(kept.rbegin(), kept.rend(),
                                                 [&](const KeptEvent &e) { return e.id == after; });
                    for (auto f = it.base(); it != kept.rend() && f != kept.end(); ++f)
                        st->pending += f->bytes;
                }
            }
            streams.push_back(st);
        }

        res.status = 200;
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, st](size_t, httplib::DataSink &sink) {
            std::string out;
            bool end = false;
            {
                std::unique_lock lock(mutex);
                // The short timeout is how a stream notices a client that went away.
                cv.wait_for(lock, std::chrono::milliseconds(50),
                            [&] { return !st->pending.empty() || st->closing || stopping.load(); });
                if (stopping.load()) {
                    // A server going down cuts its streams off: the client sees a read error.
                    detach(st, lock);
                    return false;
                }
                out.swap(st->pending);
                end = out.empty() && st->closing;
                if (end)
                    detach(st, lock);
            }
            if (end) {
                sink.done();
                return true;
            }
            if (out.empty() ? !sink.is_writable() : !sink.write(out.data(), out.size())) {
                std::unique_lock lock(mutex);
                detach(st, lock);
                return false;
            }
            return true;
            },
            [this, st](bool) {
            std::unique_lock lock(mutex);
            detach(st, lock);
        });
    }

    void detach(const std::shared_ptr<StreamState> &st, std::unique_lock<std::mutex> &) { streams.remove(st); }

    void writeToChannel(const std::string &channel, const std::string &bytes)
    {
        for (auto &st : streams)
            if (st->channel == channel)
                st->pending += bytes;
        cv.notify_all();
    }
};

Server::Server() : d(std::make_unique<Impl>()) {}

Server::~Server()
{
    std::vector<std::thread> later;
    {
        std::lock_guard lock(d->laterMutex);
        d->laterCancelled = true;
        later.swap(d->later);
    }
    d->laterCv.notify_all();
    for (std::thread &t : later)
        t.join();
    stop();
}

void Server::after(int ms, std::function<void()> task)
{
    std::lock_guard lock(d->laterMutex);
    if (d->laterCancelled)
        return;
    d->later.emplace_back([impl = d.get(), ms, task = std::move(task)] {
        {
            std::unique_lock wait(impl->laterMutex);
            if (impl->laterCv.wait_for(wait, std::chrono::milliseconds(ms), [impl] { return impl->laterCancelled; }))
                return;
        }
        task();
    });
}

bool Server::start(int port)
{
    std::lock_guard life(d->lifeMutex);
    if (d->isRunning)
        return port < 0 || port == d->port;
    if (port < 0)
        port = d->port;

    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return false;
    auto http = std::make_unique<HttpServer>(wakeFd);
    http->new_task_queue = [] { return new ConnectionThreads; };
    http->set_payload_max_length(size_t(64) << 20);
    // Address reuse lets a restart bind while old connections linger; httplib's default would also
    // set SO_REUSEPORT, which lets a second server share the port and take half the connections.
    http->set_socket_options([](socket_t sock) {
        const int one = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    });
    http->set_keep_alive_timeout(30);
    http->set_keep_alive_max_count(1000);
    const httplib::Server::Handler route = [this](const httplib::Request &req, httplib::Response &res) {
        d->serve(req, res);
    };
    const std::string any = "[\\s\\S]*";
    http->Get(any, route).Post(any, route).Put(any, route).Patch(any, route).Delete(any, route).Options(any, route);

    int bound = port;
    if (port == 0)
        bound = http->bind_to_any_port("127.0.0.1");
    else if (!http->bind_to_port("127.0.0.1", port))
        bound = -1;
    if (bound <= 0) {
        ::close(wakeFd);
        return false;
    }

    {
        std::lock_guard lock(d->mutex);
        d->stopping = false;
    }
    d->wakeFd = wakeFd;
    d->port = bound;
    d->http = std::move(http);
    auto listenEnded = std::make_shared<std::atomic<bool>>(false);
    d->thread = std::thread([server = d->http.get(), listenEnded] {
        server->listen_after_bind();
        listenEnded->store(true);
    });
    // stop() can only interrupt a server that has entered its accept loop.
    while (!d->http->is_running() && !listenEnded->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (listenEnded->load()) {
        d->thread.join();
        d->http.reset();
        ::close(wakeFd);
        d->wakeFd = -1;
        return false;
    }
    d->isRunning = true;
    return true;
}

void Server::stop()
{
    std::lock_guard life(d->lifeMutex);
    if (!d->isRunning)
        return;
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->cv.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(d->wakeFd, &one, sizeof(one));
    d->http->stop();
    d->thread.join();
    d->http.reset();
    ::close(d->wakeFd);
    d->wakeFd = -1;
    {
        std::lock_guard lock(d->mutex);
        d->streams.clear();
    }
    d->isRunning = false;
}

bool Server::running() const
{
    return d->isRunning;
}

int Server::port() const
{
    return d->port;
}

std::string Server::origin() const
{
    return "http://127.0.0.1:" + std::to_string(d->port.load());
}

void Server::on(const std::string &method, const std::string &pathOrTarget, Reply reply)
{
    on(method, pathOrTarget, Handler([reply = std::move(reply)](const Request &) { return reply; }));
}

void Server::on(const std::string &method, const std::string &pathOrTarget, Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->scripts[Impl::key(method, pathOrTarget)] = std::move(handler);
}

void Server::once(const std::string &method, const std::string &pathOrTarget, Reply reply)
{
    std::lock_guard lock(d->mutex);
    d->onceScripts[Impl::key(method, pathOrTarget)].push_back(std::move(reply));
}

void Server::fallback(Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->fallback = std::move(handler);
}

void Server::clearScripts()
{
    std::lock_guard lock(d->mutex);
    d->scripts.clear();
    d->onceScripts.clear();
    d->fallback = nullptr;
}

std::vector<Request> Server::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->log;
}

std::vector<Request> Server::requests(const std::string &method, const std::string &path) const
{
    std::lock_guard lock(d->mutex);
    std::vector<Request> out;
    const bool byTarget = path.find('?') != std::string::npos;
    for (const auto &r : d->log)
        if (r.method == upper(method) && (byTarget ? r.target : r.path) == path)
            out.push_back(r);
    return out;
}

size_t Server::requestCount() const
{
    std::lock_guard lock(d->mutex);
    return d->log.size();
}

void Server::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->log.clear();
}

std::string Server::pushEvent(const std::string &channel, const std::string &event, const std::string &data,
                              const std::string &id)
{
    std::lock_guard lock(d->mutex);
    std::string eventId = id;
    if (eventId.empty()) {
        eventId = std::to_string(++d->lastId);
    } else if (const auto n = asNumber(eventId); n && *n > d->lastId) {
        d->lastId = *n; // later ids keep growing past one given by hand
    }

    std::string bytes = "id: " + eventId + "\n";
    if (!event.empty())
        bytes += "event: " + event + "\n";
    size_t start = 0;
    for (;;) {
        const auto nl = data.find('\n', start);
        bytes += "data: " + data.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    bytes += "\n";

    d->history[channel].push_back({eventId, bytes});
    d->writeToChannel(channel, bytes);
    return eventId;
}

void Server::pushRaw(const std::string &channel, const std::string &bytes)
{
    if (bytes.empty())
        return;
    std::lock_guard lock(d->mutex);
    d->writeToChannel(channel, bytes);
}

int Server::openStreams(const std::string &channel) const
{
    std::lock_guard lock(d->mutex);
    return int(std::count_if(d->streams.begin(), d->streams.end(),
                             [&](const auto &st) { return channel.empty() || st->channel == channel; }));
}

void Server::closeStreams()
{
    std::lock_guard lock(d->mutex);
    for (auto &st : d->streams)
        st->closing = true;
    d->cv.notify_all();
}

void Server::clearHistory()
{
    std::lock_guard lock(d->mutex);
    d->history.clear();
}

} // namespace standin
