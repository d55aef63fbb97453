#pragma once
// How the toolkit's windows send what they paint to the X server.
namespace trv::platform {

// Makes the toolkit send window contents over its socket instead of through shared memory.
// Call before the QApplication is made; a choice already made in the environment is kept.
//
// With shared memory the toolkit cannot paint into a part of a window whose last update the X
// server may not have read yet: it first waits for the server (a round trip). Each pen segment
// overlaps the one before it, so every segment waited for the server, and a server busy with a
// screen grab or waiting for a core on a loaded machine made the pen late by milliseconds. Over
// the socket a small update is copied and sent without waiting; a whole-window repaint costs one
// more copy of its pixels.
void SendWindowContentsOverSocket();

}  // namespace trv::platform
