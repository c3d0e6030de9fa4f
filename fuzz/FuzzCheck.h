// What the fuzz targets share: a check that aborts (a finding for the
// fuzzer) with a message when an invariant of the code under test breaks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition, message)                                                             \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", message, __FILE__, __LINE__);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Whether UTF-8 `text` holds a control character (C0, DEL or C1) other than
// a line feed when `lineFeeds` allows them: text that could start a line or
// steer a terminal. Byte by byte, which is exact for valid UTF-8.
inline bool holdsControlCharacter(std::string_view text, bool lineFeeds = false) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n' && lineFeeds)
            continue;
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}
