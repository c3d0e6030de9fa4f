// quorla-seal: packs a widget folder into a .qwgt share file, peeks at one,
// and installs one into the widget store.
#include "Commands.h"
#include "StopSignals.h"

#include <exception>

int main(int argc, char** argv) {
    QuorlaSystem::handleStopSignals();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return QuorlaSeal::runCommandLine(args);
}
