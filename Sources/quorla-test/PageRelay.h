// The page's error relay: scripts injected at document start that report
// the page's script errors on the "quorla" channel, and the reading of what
// arrives there.
//
// The relay must keep working when the page replaces built-ins or stops
// events: uncaught errors are heard in the harness's isolated world, whose
// built-ins the page cannot touch, and the page-world part (console.error
// and rejected promises, which only that world sees) captures what it
// needs before any of the page's own scripts run.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace QuorlaTest {

// The channel the page's messages arrive on.
inline constexpr const char* relayChannel = "quorla";

// The channel the page's console.log, console.info, console.warn and
// console.debug lines arrive on, each as the call's name, ": " and its
// arguments joined by single spaces ("console.log: hi 1").
inline constexpr const char* consoleChannel = "quorla-console";

// The longest message kept, in bytes; a longer one is cut there (at a
// character boundary) and marked as cut, so that a page cannot flood the
// checker's memory through a few huge messages.
inline constexpr std::size_t relayedMessageLimit = 4096;

// Registers the channel in the page's world and in the harness's world and
// adds the relay scripts to `content`. Connect to the
// "script-message-received::quorla" signal before calling this.
void installRelay(WebKitUserContentManager* content);

// Registers the console channel in the page's world and adds the script
// that relays the page's console lines to `content`; the page's own console
// works as before. Connect to the "script-message-received::quorla-console"
// signal before calling this. Read each message with relayedText.
void installConsoleRelay(WebKitUserContentManager* content);

// The text of one message as the page sent it: at most
// relayedMessageLimit bytes of it, with " … (cut at 4096 bytes)" after a
// cut; the report escapes its control characters when it prints it.
// Absent for a message that is not text.
std::optional<std::string> relayedText(JSCValue* message);

// `text` cut to at most `limit` bytes at a character boundary and marked
// as cut; unchanged when it fits.
std::string cappedMessage(std::string_view text, std::size_t limit = relayedMessageLimit);

} // namespace QuorlaTest
