#pragma once
// Demo message search: in demo mode GET "/api/search?q=" finds the text in the messages the demo
// serves (its bots' threads and its rooms, including what was posted since) and answers with hits:
// id, a one-line snippet around the match, the speaker, and the bot ("bot_id", "bot_name") of a
// thread or the room ("room_id", "room_name") of a room message. At most 20, threads first.

namespace standin {

class Server;

// Installs the search over whatever the server already answers; it reads the messages through
// the server's own routes, so scripts over them show up in the hits.
void installDemoSearch(Server &server);

} // namespace standin
