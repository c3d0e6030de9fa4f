// Fatal errors of the libraries this program runs on. GLib ends the process
// with a trap after such an error (the engine raises one when its page
// process cannot start, for example on a display that process cannot
// reach); here they end the run through a handler of our own instead.
#pragma once

#include <string>

namespace QuorlaTest::FatalErrors {

// From now on, a fatal error is still written to standard error as GLib
// writes it, then `handler` gets its message; the handler must end the
// process. A fatal error raised while the handler runs ends the process as
// GLib would. Every other log message is written as before. Call once.
void catchWith(void (*handler)(const std::string& message));

} // namespace QuorlaTest::FatalErrors
