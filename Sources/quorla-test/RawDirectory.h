// Listing a directory with nothing but system calls, for code that runs in
// a signal handler, where opendir() and readdir() may not be used.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>

namespace QuorlaTest {

// Calls `visit(name)` for each entry of the open directory `dir` but "."
// and "..", from its current position, until `visit` returns false or the
// listing ends. Async-signal-safe when `visit` is.
template <typename Visit> void forEachRawEntry(int dir, Visit&& visit) {
    struct Entry {
        ino64_t inode;
        off64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    alignas(Entry) char buffer[4096];
    for (long got; (got = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
            at += entry->length;
            if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0)
                continue;
            if (!visit(static_cast<const char*>(entry->name)))
                return;
        }
    }
}

} // namespace QuorlaTest
