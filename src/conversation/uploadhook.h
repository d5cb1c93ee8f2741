#pragma once
// Where a conversation's composer sends its files.

class MacComposer;
class Session;

// The composer's uploads go through the session's client while it exists, and end as cancelled
// once it is gone. Without a session or client the composer keeps its own uploader.
void connectUploads(MacComposer *composer, Session *session);
