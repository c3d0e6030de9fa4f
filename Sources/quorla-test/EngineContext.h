// The web engine's context for one widget page: ephemeral, sandboxed where
// the machine allows it, serving the widget folder through its own scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace QuorlaTest {

// Whether the engine's process sandbox can work here: it needs the kernel
// to grant new namespaces, which some containers refuse.
bool sandboxWorks();

// Sends every request of the context's pages through the page proxy (see
// PageProxy.h), with no exceptions for any host.
void routeThroughPageProxy(WebKitWebContext* context);

// A new context (the caller owns the reference) whose pages are served from
// `widgetDir` only. Adjusts this process's environment for the engine's
// helper processes; call once, before the first web view.
WebKitWebContext* makeEngineContext(const std::filesystem::path& widgetDir);

} // namespace QuorlaTest
