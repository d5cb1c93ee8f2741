#include "platform/fontsetup.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <thread>

namespace {

struct Loader {
    std::mutex mutex;
    std::thread thread;
    bool started = false;

    // A process that ends before anyone waited still ends the read cleanly.
    ~Loader()
    {
        if (thread.joinable())
            thread.join();
    }
};

Loader &loader()
{
    static Loader l;
    return l;
}

} // namespace

namespace fontsetup {

void startLoading()
{
    Loader &l = loader();
    const std::lock_guard lock(l.mutex);
    if (l.started)
        return;
    l.started = true;
    l.thread = std::thread([] { FcInit(); });
}

void waitLoaded()
{
    Loader &l = loader();
    const std::lock_guard lock(l.mutex);
    if (l.thread.joinable())
        l.thread.join();
}

} // namespace fontsetup
