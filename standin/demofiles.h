#pragma once
// Stored files of the demo: POST "/api/uploads" keeps the one part "file" of a multipart form in
// memory and answers the attachment made of it; GET "/api/files/<id>" serves it back. A few
// pictures of the demo organisation are there from the start. Bounded: the oldest uploads go
// when too many or too large ones pile up.

#include <QJsonObject>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace standin {

class Server;
struct Request;

class DemoFiles {
public:
    static constexpr size_t maxFiles = 64;
    static constexpr size_t maxFileBytes = size_t(20) << 20;
    static constexpr size_t maxTotalBytes = size_t(128) << 20;

    // One part of a multipart form.
    struct Part {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string data;
    };

    // A store serving on `server`; `signedIn` decides who may upload and read.
    static std::shared_ptr<DemoFiles> install(Server &server, std::function<bool(const Request &)> signedIn);
    DemoFiles(Server &server, std::function<bool(const Request &)> signedIn);

    // Keeps the bytes and answers the attachment, or none when they are too large.
    std::optional<QJsonObject> add(const std::string &bytes, const std::string &filename, const std::string &mime);
    std::optional<QJsonObject> attachment(const std::string &id) const;
    size_t count() const;

    // The part named "file" of a multipart/form-data body, by its Content-Type header.
    static std::optional<Part> filePart(const std::string &contentType, const std::string &body);
    // Width and height of a PNG, GIF or JPEG, read from its header.
    static std::optional<std::pair<int, int>> imageSize(const std::string &bytes);
    // A small PNG drawn here: a sheet of rounded icon tiles, light or dark.
    static std::string iconSheet(bool dark);

private:
    struct Entry {
        std::string id;
        std::string bytes;
        std::string mime;
        QJsonObject attachment;
    };
    void route(const std::string &id);
    std::optional<Entry> find(const std::string &id) const;
    void addFixed(const std::string &id, const std::string &filename, std::string bytes);

    std::weak_ptr<DemoFiles> m_self;
    Server &m_server;
    std::function<bool(const Request &)> m_signedIn;
    mutable std::mutex m_mutex;
    std::deque<Entry> m_uploads;
    std::map<std::string, Entry> m_fixed;
    size_t m_total = 0;
    int m_counter = 0;
};

} // namespace standin
