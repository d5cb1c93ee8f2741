#pragma once
// The local stand-in of the service: an in-memory HTTP server on a loopback port. Tests start it
// in-process, script its replies and events and read back what the client sent; the
// vantrel-standin executable serves the same on a port it prints.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin {

struct Request {
    std::string method;
    std::string path;                               // the path as sent, percent-encoding kept, without the query
    std::string target;                             // path and query as sent
    std::string query;                              // the raw query as sent (after "?"), empty when none
    std::multimap<std::string, std::string> params; // the query, decoded
    std::map<std::string, std::string> headers;     // lower-case names
    std::string body;

    bool hasHeader(const std::string &name) const;     // name in any case
    std::string header(const std::string &name) const; // "" when absent
    std::string param(const std::string &name) const;  // first value, "" when absent
};

struct Reply {
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers; // extra headers: Set-Cookie, x-has-more, ...
    int delayMs = 0;                                          // wait this long before answering
    // Close the connection without answering: not one byte of a reply goes out, so the client sees
    // a transport error, never a status. Qt resends a request once when its connection closes
    // before the reply starts, and the resend is a new request here: a Qt client sees the failure
    // only when the resend is dropped too (on(), or two once()).
    bool drop = false;

    static Reply json(std::string body, int status = 200);
    static Reply error(int status, const std::string &message); // {"error": message}
    static Reply text(std::string body, int status, std::string contentType = "text/plain");
    Reply &header(std::string name, std::string value);
    Reply &cookie(const std::string &name, const std::string &value,
                  const std::string &attributes = "Path=/; HttpOnly");
};

using Handler = std::function<Reply(const Request &)>;

class Server {
public:
    Server();
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Listens on 127.0.0.1; port 0 picks a free port. After stop(), start() with no argument
    // listens again on the port it had. False when it cannot bind. While running, true for no
    // port or its own port, false for another.
    bool start(int port = -1);
    // Ends every open event stream, stops listening, and waits for the server thread. Streams are
    // cut off without their end, as when a real server goes down (clients see a read error);
    // closeStreams() first ends them cleanly. Scripts, the request log and the event history stay.
    void stop();
    bool running() const;
    int port() const;
    std::string origin() const; // "http://127.0.0.1:<port>"

    // Scripted replies. A request matches a script by method and target (path with query, as
    // sent) first, then by method and path alone. A newer script for the same key replaces the
    // older. once() scripts are used one time each, in order, before the lasting ones: for a
    // request, once(target), on(target), once(path), on(path), in that order. Methods are
    // upper-cased; paths are compared as sent (an id sent as "a%2Fb" is scripted as "a%2Fb").
    // Handlers run on the server's threads, without any lock held, and may call this object
    // (all but start() and stop()).
    void on(const std::string &method, const std::string &pathOrTarget, Reply reply);
    void on(const std::string &method, const std::string &pathOrTarget, Handler handler);
    void once(const std::string &method, const std::string &pathOrTarget, Reply reply);
    // Every request that no script matches; the default answers 404 {"error":"not found"}.
    void fallback(Handler handler);
    void clearScripts();

    // Every request seen, in order of arrival, event-stream opens included.
    std::vector<Request> requests() const;
    // Those of one method and path as sent; a path with "?" is compared with the whole target.
    std::vector<Request> requests(const std::string &method, const std::string &path) const;
    size_t requestCount() const;
    void clearRequests();

    // Server-Sent Events. GET /api/events (unless a script matches it first) opens a stream on
    // the channel its query names: "board=1" is "board", "thread_id=X" is "thread:X",
    // "room_id=X" is "room:X". Every event pushed to a channel is kept in its history; a stream
    // opened with "after=N" first receives the kept events whose id is greater than N.
    // pushEvent assigns the next id (a growing decimal number shared by all channels) when id
    // is empty, writes "id:", "event:" and one "data:" line per line of data, and returns the id.
    // An empty event writes no "event:" line. A numeric id given by hand moves the counter on, so
    // later ids stay greater. An "after" that is not a number replays what followed the event with
    // that id. A GET /api/events naming no channel is answered 400. The counter survives
    // clearHistory(), stop() and start().
    std::string pushEvent(const std::string &channel, const std::string &event, const std::string &data,
                          const std::string &id = {});
    // Bytes written as they are to every open stream of the channel; nothing is kept.
    void pushRaw(const std::string &channel, const std::string &bytes);
    int openStreams(const std::string &channel = {}) const; // all channels when empty
    // Runs `task` on a thread of its own `ms` milliseconds from now, unless the server is
    // destroyed first (which waits for a task already running).
    void after(int ms, std::function<void()> task);
    void closeStreams(); // ends every open stream cleanly
    void clearHistory();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace standin
