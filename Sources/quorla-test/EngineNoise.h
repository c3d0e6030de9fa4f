// The web engine's helper processes inherit the checker's standard error
// and print their warnings there (D-Bus, sandbox, toolkit). The report is
// the checker's alone: standard error is kept for the checker's own
// messages, and the engine gets /dev/null in its place.
#pragma once

namespace QuorlaTest {

// Points descriptor 2 at /dev/null, so that every process started from
// now on, and every library inside this one, writes its messages nowhere.
// The checker's own messages go on to the standard error it was given,
// through ownStandardError(). Call once, before anything of the engine
// starts; later calls do nothing.
void keepEngineNoiseOffStandardError();

// The descriptor of the standard error the checker was started with
// (2 until keepEngineNoiseOffStandardError() has run; -1 when it had none).
int ownStandardError();

} // namespace QuorlaTest
