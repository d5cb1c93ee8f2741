// vantrel-standin [--port N]: serves the demo organisation on 127.0.0.1 until SIGINT or SIGTERM.
// Port 0 (the default) picks a free port; the first line of output says which. A teammate writes
// in the launch room every 20 s, so that the demo has a live room. A stand-in local
// language model (drafts and summaries) listens on a free port of its own, named by the second line.

#include "standin/demo.h"
#include "standin/demochat.h"
#include "standin/demorooms.h"
#include "standin/demosearch.h"
#include "standin/modelserver.h"
#include "standin/standin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: vantrel-standin [--port N]\n");
    return 2;
}

bool parsePort(const char *text, int &port)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 65535)
        return false;
    port = int(value);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            if (!parsePort(argv[++i], port))
                return usage();
        } else if (std::strncmp(argv[i], "--port=", 7) == 0) {
            if (!parsePort(argv[i] + 7, port))
                return usage();
        } else {
            return usage();
        }
    }

    // Blocked before the server starts its threads, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    standin::Server server;
    standin::installDemo(server);
    standin::installDemoChat(server);
    standin::installDemoRooms(server, 20000);
    standin::installDemoSearch(server);
    if (!server.start(port)) {
        std::fprintf(stderr, "vantrel-standin: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("vantrel-standin listening on %s\n", server.origin().c_str());
    standin::ModelServer model;
    if (model.start(0))
        std::printf("vantrel-standin local model at %s\n", model.baseUrl().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    model.stop();
    server.stop();
    return 0;
}
