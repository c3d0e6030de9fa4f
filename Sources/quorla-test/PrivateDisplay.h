// A private X server for one run of the checker, for machines without a
// display: Xvfb on a free display number, reachable only through a local
// socket and a random cookie kept in an authority file of its own.
//
// At most one private display exists per process. It dies with the process
// even when the process is killed outright (the server is told so at start),
// and stop() ends it and removes the authority file on the orderly ways out.
#pragma once

#include <chrono>
#include <string>

namespace QuorlaTest::PrivateDisplay {

// Starts the server in the background and returns at once. Returns false,
// with `reason` set, when it cannot be started at all.
bool start(std::string& reason);

// True between a successful start() and stop().
bool running();

// Waits until the started server accepts clients, at most `limit`. On
// success sets DISPLAY and XAUTHORITY of this process to the new server and
// returns true; otherwise stops the server, sets `reason` and returns false.
bool waitUntilReady(std::chrono::milliseconds limit, std::string& reason);

// Ends the server, waits for it and removes the authority file. Safe to
// call more than once, and when nothing was started.
void stop();

} // namespace QuorlaTest::PrivateDisplay
