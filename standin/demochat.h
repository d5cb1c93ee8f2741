#pragma once
// Demo replies: in demo mode the bots answer. A message posted to a thread of the demo
// organisation (or to a thread the demo created) is stored with a bot reply, and the reply then
// streams on the thread's channel: "run.start", a tool step, growing "text.delta" events of
// markdown, and "run.end". The thread's pages include what was posted since. Uploads and stored
// files are served too (standin/demofiles.h), and the icon thread's bot reply shows two pictures.

namespace standin {

class Server;

// Installs the demo chat over whatever the server already answers (its scripts win over the
// demo's fallback). Streams are paced on the server's own connection threads, a few seconds at
// most each, so stopping the server waits for at most one of them.
void installDemoChat(Server &server);

} // namespace standin
