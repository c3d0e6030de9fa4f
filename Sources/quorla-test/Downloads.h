// Downloads are refused: a widget page may write nothing outside its
// folder, and nothing the engine would save to disk for it.
#pragma once

#include <webkit2/webkit2.h>

namespace QuorlaTest {

// Cancels every download of `context` as soon as it starts, before it has a
// destination (an <a download> click, a script-started download).
void refuseDownloads(WebKitWebContext* context);

// Makes `view` ignore a response it cannot show instead of downloading it
// (a navigation to a file of a type the engine does not display). Such a
// navigation then fails before it commits and the page stays as it was.
void ignoreUndisplayableResponses(WebKitWebView* view);

} // namespace QuorlaTest
