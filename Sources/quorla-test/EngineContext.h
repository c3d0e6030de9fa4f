// The web engine's context for the widget pages of a run: ephemeral,
// sandboxed where the machine allows it, serving each widget folder through
// its own scheme.
#pragma once

#include <webkit2/webkit2.h>

namespace QuorlaTest {

// Whether the engine's process sandbox can work here: it needs the kernel
// to grant new namespaces, which some containers refuse.
bool sandboxWorks();

// Sends every request of the pages that `manager` keeps the data of
// through the page proxy (see PageProxy.h), with no exceptions for any host.
void routeThroughPageProxy(WebKitWebsiteDataManager* manager);

// The context (the caller owns the reference) that every widget page of
// the run is shown in: its engine processes are shared; nothing a page can
// store is, for each page is shown in an ephemeral view, which gets a data
// manager of its own (the context's own keeps no files at all,
// and no page uses it); pages are served from their own widget folder only
// (WidgetScheme). Adjusts this process's environment for the engine's
// helper processes; call once, before the first web view.
WebKitWebContext* makeEngineContext();

} // namespace QuorlaTest
