// The one way a program of this project meets a stop signal (SIGINT,
// SIGTERM, SIGHUP). The handler does no work: it only passes the signal's
// number down a pipe to one waiting thread, which in ordinary code undoes
// everything registered in Temporaries.h, ends every other child process,
// and then lets the program die of the signal, so that the caller sees the
// usual status. (Threads that libraries start before main cannot all have
// the signals blocked, so a waiting sigwait() alone would miss some.)
#pragma once

namespace QuorlaSystem {

// Call first thing in main. A SIGHUP the program's parent chose to ignore
// (nohup) stays ignored; SIGINT and SIGTERM are always taken, even when a
// shell started the program in the background with SIGINT ignored.
void handleStopSignals();

// While an object of this lives, the undoing runs on the thread that runs
// the default GLib main context, from its loop, so that nothing else on
// that thread (the engine's callbacks) acts on what is being undone. A loop
// that does not come to it within two seconds is not waited for.
class UndoInMainLoop {
  public:
    UndoInMainLoop();
    ~UndoInMainLoop();
    UndoInMainLoop(const UndoInMainLoop&) = delete;
    UndoInMainLoop& operator=(const UndoInMainLoop&) = delete;
};

// Once a stop signal is being handled, never returns: the program is about
// to die of it. For code that must not act on the ruins meanwhile (the
// checker's report must not go on when its engine has just been killed).
void holdIfStopping();

// For a child process between fork and exec: the stop signals get their
// default action back. Async-signal-safe.
void restoreSignalsInChild();

} // namespace QuorlaSystem
