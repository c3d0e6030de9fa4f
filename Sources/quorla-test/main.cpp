// Placeholder driver until the checker lands.
#include "Render.h"

#include <cstdio>

int main(int argc, char**) {
    if (argc < 2) {
        std::fputs("usage: quorla-test <widget-id-or-path> [--screenshot [out.png]]\n", stderr);
        return 2;
    }
    return 1;
}
