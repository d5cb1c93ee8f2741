#pragma once
// What the vantrel-standin executable serves when nobody scripts it: a small demo organisation
// with bots, rooms, threads and needs, sign-in by password or e-mailed code, preferences and the
// board event stream. Enough of the service to run the app against it by hand; tests use it too
// and script over it (scripts win over the demo, which answers through the fallback).

#include <string>

namespace standin {

class Server;

namespace demo {
inline constexpr const char email[] = "demo@vantrel.test";
inline constexpr const char password[] = "demo";
inline constexpr const char code[] = "123456";
inline constexpr const char cookieName[] = "vantrel_session";
inline constexpr const char primaryBot[] = "b-atlas";
} // namespace demo

void installDemo(Server &server);

} // namespace standin
