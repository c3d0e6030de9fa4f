// Relaying bytes both ways between two connected sockets until both
// directions have ended, for the page proxy.
#pragma once

#include <string>

namespace QuorlaTest {

// Relays between `client` and `upstream` (both sockets, owned by the
// caller) until both sides have finished sending or either fails.
// `toUpstream` is sent to the upstream side first. With `closingAnswer`,
// the head of the upstream's answer is rewritten by closingResponseHead()
// on its way to the client. Each direction holds at most 64 KiB in
// flight; a side that does not read is not written to.
void relayBytes(int client, int upstream, std::string toUpstream, bool closingAnswer);

} // namespace QuorlaTest
