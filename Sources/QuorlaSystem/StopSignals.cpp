/*
 * Turns SIGINT, SIGTERM and SIGHUP into a byte written down a pipe and read by one detached
 * thread. That thread marks the program as stopping and runs undoEverything, then gives the signal
 * back its default action and raises it again. While an UndoInMainLoop lives, the thread first
 * asks the default GLib context to do this, and does it itself after two seconds.
 */
#include "StopSignals.h"
#include "Temporaries.h"

#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace QuorlaSystem {

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool> stopping{false};
int signalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it only calls write; errno is saved because the interrupted
// code may be about to read it. The write's result is ignored.
void passOn(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto written = write(signalPipe[1], &number, 1);
    errno = saved;
}

std::atomic<bool> mainLoopTakesOver{false};

// Runs on the waiting thread, not in the handler; the signal is unblocked in case this thread's
// mask holds it, and _exit ends the program if raise did not.
[[noreturn]] void undoAndDie(int signal) {
    undoEverything(signal);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

} // namespace

void handleStopSignals() {
    if (pipe2(signalPipe, O_CLOEXEC) != 0)
        return; // without a pipe the signals keep their default action
    std::thread([] {
        unsigned char number = 0;
        while (read(signalPipe[0], &number, 1) != 1) {
        }
        stopping = true;
        if (mainLoopTakesOver) {
            g_main_context_invoke_full(
                nullptr, G_PRIORITY_HIGH,
                [](gpointer signal) -> gboolean { undoAndDie(GPOINTER_TO_INT(signal)); },
                GINT_TO_POINTER(number), nullptr);
            // A loop stuck in some long piece of work is not waited for.
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        undoAndDie(number);
    }).detach();
    for (int signal : stopSignals) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (signal == SIGHUP && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = passOn;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
}

UndoInMainLoop::UndoInMainLoop() {
    mainLoopTakesOver = true;
}

UndoInMainLoop::~UndoInMainLoop() {
    mainLoopTakesOver = false;
}

void holdIfStopping() {
    while (stopping)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

void restoreSignalsInChild() {
    for (int signal : stopSignals) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == passOn)
            ::signal(signal, SIG_DFL);
    }
}

} // namespace QuorlaSystem
