#pragma once
// What the vantrel-standin executable serves when nobody scripts it: enough of the service to
// run the app against it by hand.

namespace standin {

class Server;

void installDemo(Server &server);

} // namespace standin
