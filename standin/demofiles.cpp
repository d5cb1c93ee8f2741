#include "standin/demofiles.h"

#include "standin/standin.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <vector>

namespace standin {

namespace {

const char *const sendableTypes[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trim(const std::string &s)
{
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    const auto b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The parameters of a header value ("form-data; name=\"file\"; filename=\"a.png\""), keys in
// lower case, quoted values unquoted (a backslash keeps the character after it).
std::map<std::string, std::string> headerParams(const std::string &value)
{
    std::map<std::string, std::string> out;
    std::vector<std::string> tokens(1);
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\' && i + 1 < value.size()) {
            tokens.back() += c;
            tokens.back() += value[++i];
        } else if (c == '"') {
            quoted = !quoted;
            tokens.back() += c;
        } else if (c == ';' && !quoted) {
            tokens.emplace_back();
        } else {
            tokens.back() += c;
        }
    }
    for (const std::string &token : tokens) {
        const auto eq = token.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = lower(trim(token.substr(0, eq)));
        std::string raw = trim(token.substr(eq + 1));
        std::string v;
        if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
            for (size_t i = 1; i + 1 < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 2 < raw.size())
                    ++i;
                v += raw[i];
            }
        } else {
            v = raw;
        }
        out.emplace(key, v);
    }
    return out;
}

// A file name fit to show: no control characters, not longer than a file system allows.
std::string cleanName(const std::string &name)
{
    std::string out;
    for (const unsigned char c : name)
        if (c >= 0x20 && c != 0x7f)
            out += char(c);
    if (out.size() > 255)
        out.resize(255);
    return out.empty() ? std::string("file") : out;
}

std::string storedType(const std::string &declared)
{
    const std::string type = lower(trim(declared));
    for (const char *t : sendableTypes)
        if (type == t)
            return type;
    return "application/octet-stream";
}

uint32_t be32(const std::string &b, size_t at)
{
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8
           | uint32_t(uint8_t(b[at + 3]));
}

int be16(const std::string &b, size_t at)
{
    return int(uint8_t(b[at])) << 8 | int(uint8_t(b[at + 1]));
}
int le16(const std::string &b, size_t at)
{
    return int(uint8_t(b[at])) | int(uint8_t(b[at + 1])) << 8;
}

// ---- A minimal PNG writer: one IDAT of the zlib stream Qt makes, rows unfiltered.

uint32_t crc32(const std::string &data)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xffffffffu;
    for (const unsigned char b : data)
        c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void put32(std::string &out, uint32_t v)
{
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

void chunk(std::string &out, const char *type, const std::string &data)
{
    put32(out, uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, crc32(body));
}

std::string png(int width, int height, const std::vector<uint8_t> &rgb)
{
    std::string ihdr;
    put32(ihdr, uint32_t(width));
    put32(ihdr, uint32_t(height));
    ihdr += char(8); // bits per channel
    ihdr += char(2); // RGB
    ihdr += std::string(3, '\0');
    QByteArray raw;
    raw.reserve(height * (1 + width * 3));
    for (int y = 0; y < height; ++y) {
        raw.append(char(0));
        raw.append(reinterpret_cast<const char *>(rgb.data()) + size_t(y) * width * 3, width * 3);
    }
    const QByteArray zlib = qCompress(raw, 9).mid(4); // qCompress puts the length first
    std::string out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", zlib.toStdString());
    chunk(out, "IEND", {});
    return out;
}

} // namespace

std::shared_ptr<DemoFiles> DemoFiles::install(Server &server, std::function<bool(const Request &)> signedIn)
{
    auto files = std::make_shared<DemoFiles>(server, std::move(signedIn));
    files->m_self = files;
    std::weak_ptr<DemoFiles> weak = files;
    server.on("POST", "/api/uploads", Handler([weak](const Request &r) {
                  const auto self = weak.lock();
                  if (!self)
                      return Reply::error(404, "not found");
                  if (!self->m_signedIn(r))
                      return Reply::error(401, "unauthorized");
                  if (r.body.size() > maxFileBytes + 64 * 1024)
                      return Reply::error(413, "That file is too large");
                  const auto part = filePart(r.header("content-type"), r.body);
                  if (!part)
                      return Reply::error(400, "No file");
                  const auto made = self->add(part->data, part->filename, part->contentType);
                  if (!made)
                      return Reply::error(413, "That file is too large");
                  return Reply::json(QJsonDocument(QJsonArray{*made}).toJson(QJsonDocument::Compact).toStdString());
              }));
    files->addFixed("f-demo-icons-light", "icons-light.png", iconSheet(false));
    files->addFixed("f-demo-icons-dark", "icons-dark.png", iconSheet(true));
    return files;
}

DemoFiles::DemoFiles(Server &server, std::function<bool(const Request &)> signedIn)
    : m_server(server), m_signedIn(std::move(signedIn))
{
}

void DemoFiles::addFixed(const std::string &id, const std::string &filename, std::string bytes)
{
    Entry e{id, std::move(bytes), "image/png", {}};
    QJsonObject a{{"id", QString::fromStdString(id)},
                  {"filename", QString::fromStdString(filename)},
                  {"mime", "image/png"},
                  {"url", QString::fromStdString("/api/files/" + id)}};
    if (const auto size = imageSize(e.bytes)) {
        a.insert("width", size->first);
        a.insert("height", size->second);
    }
    e.attachment = a;
    {
        std::lock_guard lock(m_mutex);
        m_fixed[id] = std::move(e);
    }
    route(id);
}

std::optional<QJsonObject> DemoFiles::add(const std::string &bytes, const std::string &filename,
                                          const std::string &mime)
{
    if (bytes.size() > maxFileBytes)
        return std::nullopt;
    std::string id;
    QJsonObject a;
    {
        std::lock_guard lock(m_mutex);
        id = "f-up-" + std::to_string(++m_counter);
        const std::string type = storedType(mime);
        a = QJsonObject{{"id", QString::fromStdString(id)},
                        {"filename", QString::fromStdString(cleanName(filename))},
                        {"mime", QString::fromStdString(type)},
                        {"url", QString::fromStdString("/api/files/" + id)}};
        if (const auto size = imageSize(bytes)) {
            a.insert("width", size->first);
            a.insert("height", size->second);
        }
        m_uploads.push_back({id, bytes, type, a});
        m_total += bytes.size();
        while (m_uploads.size() > maxFiles || m_total > maxTotalBytes) {
            m_total -= m_uploads.front().bytes.size();
            m_uploads.pop_front();
        }
    }
    route(id);
    return a;
}

void DemoFiles::route(const std::string &id)
{
    std::weak_ptr<DemoFiles> weak = m_self;
    m_server.on("GET", "/api/files/" + id, Handler([weak, id](const Request &r) {
                    const auto self = weak.lock();
                    if (!self)
                        return Reply::error(404, "not found");
                    if (!self->m_signedIn(r))
                        return Reply::error(401, "unauthorized");
                    const auto entry = self->find(id);
                    if (!entry)
                        return Reply::error(404, "No such file.");
                    // The type was checked on the way in; nosniff keeps browsers to it.
                    return Reply::text(entry->bytes, 200, entry->mime).header("X-Content-Type-Options", "nosniff");
                }));
}

std::optional<DemoFiles::Entry> DemoFiles::find(const std::string &id) const
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_fixed.find(id); it != m_fixed.end())
        return it->second;
    for (const Entry &e : m_uploads)
        if (e.id == id)
            return e;
    return std::nullopt;
}

std::optional<QJsonObject> DemoFiles::attachment(const std::string &id) const
{
    const auto entry = find(id);
    if (!entry)
        return std::nullopt;
    return entry->attachment;
}

size_t DemoFiles::count() const
{
    std::lock_guard lock(m_mutex);
    return m_uploads.size();
}

std::optional<DemoFiles::Part> DemoFiles::filePart(const std::string &contentType, const std::string &body)
{
    const std::string type = lower(contentType);
    if (type.rfind("multipart/form-data", 0) != 0)
        return std::nullopt;
    const auto params = headerParams(contentType);
    const auto b = params.find("boundary");
    if (b == params.end() || b->second.empty() || b->second.size() > 200)
        return std::nullopt;
    const std::string delimiter = "--" + b->second;
    size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        at += delimiter.size();
        if (body.compare(at, 2, "--") == 0 || body.compare(at, 2, "\r\n") != 0)
            return std::nullopt; // the closing delimiter, or not a part
        at += 2;
        const size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos)
            return std::nullopt;
        const size_t dataStart = headEnd + 4;
        const size_t next = body.find("\r\n" + delimiter, dataStart);
        if (next == std::string::npos)
            return std::nullopt;
        Part part;
        size_t line = at;
        while (line < headEnd + 2) {
            const size_t eol = body.find("\r\n", line);
            const std::string header = body.substr(line, eol - line);
            line = eol + 2;
            const auto colon = header.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string name = lower(trim(header.substr(0, colon)));
            const std::string value = trim(header.substr(colon + 1));
            if (name == "content-disposition") {
                const auto p = headerParams(value);
                if (const auto n = p.find("name"); n != p.end())
                    part.name = n->second;
                if (const auto f = p.find("filename"); f != p.end())
                    part.filename = f->second;
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        if (part.name == "file") {
            part.data = body.substr(dataStart, next - dataStart);
            return part;
        }
        at = next + 2;
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> DemoFiles::imageSize(const std::string &b)
{
    if (b.size() >= 24 && b.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) == 0 && b.compare(12, 4, "IHDR") == 0)
        return std::pair<int, int>(int(std::min<uint32_t>(be32(b, 16), 1u << 30)),
                                   int(std::min<uint32_t>(be32(b, 20), 1u << 30)));
    if (b.size() >= 10 && (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0))
        return std::pair<int, int>(le16(b, 6), le16(b, 8));
    if (b.size() >= 4 && uint8_t(b[0]) == 0xff && uint8_t(b[1]) == 0xd8) {
        size_t at = 2;
        while (at + 9 < b.size()) {
            if (uint8_t(b[at]) != 0xff)
                return std::nullopt;
            const uint8_t marker = uint8_t(b[at + 1]);
            if (marker == 0xff) {
                ++at; // fill byte
                continue;
            }
            const int length = be16(b, at + 2);
            const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
            if (frame)
                return std::pair<int, int>(be16(b, at + 7), be16(b, at + 5));
            if (length < 2)
                return std::nullopt;
            at += 2 + size_t(length);
        }
    }
    return std::nullopt;
}

std::string DemoFiles::iconSheet(bool dark)
{
    constexpr int cols = 6, rows = 4, tile = 52, gap = 12, corner = 14;
    constexpr int width = cols * tile + (cols + 1) * gap;
    constexpr int height = rows * tile + (rows + 1) * gap;
    static const uint8_t colours[][3] = {{0xf2, 0x6b, 0x5b}, {0xf6, 0xb2, 0x3c}, {0x5b, 0xc0, 0x8a},
                                         {0x4a, 0x90, 0xe2}, {0x9b, 0x6b, 0xde}, {0xe8, 0x6a, 0xb0}};
    const uint8_t background = dark ? 0x22 : 0xf4;
    std::vector<uint8_t> rgb(size_t(width) * height * 3, background);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int col = (x - gap) / (tile + gap);
            const int row = (y - gap) / (tile + gap);
            const int tx = x - gap - col * (tile + gap);
            const int ty = y - gap - row * (tile + gap);
            if (x < gap || y < gap || col >= cols || row >= rows || tx >= tile || ty >= tile)
                continue;
            // Rounded corners: outside the corner circles stays background.
            const double cx = std::clamp(double(tx), double(corner), double(tile - corner));
            const double cy = std::clamp(double(ty), double(corner), double(tile - corner));
            if (std::hypot(tx - cx, ty - cy) > corner)
                continue;
            const uint8_t *c = colours[(col + row) % 6];
            // A ring in the middle, the icon's 2-pixel stroke.
            const double r = std::hypot(tx - tile / 2.0, ty - tile / 2.0);
            const bool stroke = std::abs(r - tile * 0.25) < 1.0;
            uint8_t *px = &rgb[(size_t(y) * width + x) * 3];
            for (int k = 0; k < 3; ++k)
                px[k] = stroke ? (dark ? 0x22 : 0xff) : c[k];
        }
    }
    return png(width, height, rgb);
}

} // namespace standin
