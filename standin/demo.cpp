#include "standin/demo.h"

#include "standin/standin.h"

namespace standin {

void installDemo(Server &server)
{
    // Nobody is signed in yet.
    server.on("GET", "/auth/me", Reply::error(401, "unauthorized"));
}

} // namespace standin
