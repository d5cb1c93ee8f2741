#pragma once
// Demo rooms: in demo mode the demo organisation's rooms hold conversations of several bots and
// teammates, page back through their history, take posted messages, bring in the bots a message
// mentions (announced with a "changed" event on the room's channel) and stream a bot's reply on
// the room's channel: "run.start", growing "text.delta" events and "run.end".

namespace standin {

class Server;

// Installs the demo rooms over whatever the server already answers; its scripts win over the
// demo's fallback, and these win over the fallback's static rooms.
// With teammateEveryMs > 0 a teammate also writes in the launch room at that pace, a bounded
// number of times.
void installDemoRooms(Server &server, int teammateEveryMs = 0);

} // namespace standin
