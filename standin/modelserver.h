#pragma once
// A stand-in for a local language-model server: the OpenAI-style "models" list and streamed chat
// completions on a loopback port. vantrel-standin runs one for the demo (drafts and summaries),
// tests script its answers and read back the prompts it was sent.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace standin {

class ModelServer {
public:
    struct Answer {
        std::vector<std::string> pieces; // streamed one event each
        int delayMs = 0;                 // before each piece
        bool cutOff = false;             // the connection closes after the pieces, without the end
        int holdMs = 0;                  // silence after the pieces, before the end
        int keepAliveMs = 0;             // while holding, a keep-alive comment this often
        int repeat = 1;                  // the pieces sent this many times over (a flood)
        int status = 200;
    };
    // The system instructions and the user's prompt of one request.
    using Script = std::function<Answer(const std::string &instructions, const std::string &prompt)>;

    ModelServer();
    ~ModelServer();
    ModelServer(const ModelServer &) = delete;
    ModelServer &operator=(const ModelServer &) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool start(int port = 0);
    void stop();
    int port() const;
    std::string baseUrl() const; // "http://127.0.0.1:<port>/v1"

    void setModels(std::vector<std::string> ids);
    // The model list answers only after this long (a server still starting); 0 at once.
    void setModelListDelayMs(int ms);
    // The model list goes on with more models until it is about this long (a flood); 0 for none.
    void setModelListFloodBytes(size_t bytes);
    int modelListRequests() const;
    // The bytes of answers and flooded lists the client has taken, as far as the connection
    // accepted them.
    size_t bytesWritten() const;
    void setScript(Script script);
    // The bodies of the chat-completion requests, in order.
    std::vector<std::string> requests() const;
    // Every request's header block, lower-case names (tests: no cookie, no proxy).
    std::vector<std::vector<std::pair<std::string, std::string>>> headers() const;

    // The demo's answers: a summary in bullets, or a draft.
    static Answer demoAnswer(const std::string &instructions, const std::string &prompt);
    // Text cut into word-sized pieces, spaces kept.
    static std::vector<std::string> words(const std::string &text);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace standin
