// Owning pointers for GLib values, so every one is released on every way out.
#pragma once

#include <glib-object.h>

#include <memory>

namespace QuorlaGLib {

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

using GText = std::unique_ptr<char, GFreeDeleter>; // text allocated by GLib
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

} // namespace QuorlaGLib
