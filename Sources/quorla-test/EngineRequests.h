// The engine's requests for user interface, answered without showing
// anything: the page is rendered for nobody, so there is nobody to print
// for, to pick a file, a colour or an option, to log in, to grant a
// permission or to read a dialog, and no window to open.
#pragma once

#include <webkit2/webkit2.h>

namespace QuorlaTest {

// Connects handlers to `view` that answer each such request at once: print
// and authentication cancelled, file and colour choosers cancelled, option
// menus closed, permissions denied, context menus and full screen refused,
// script dialogs (alert, confirm, prompt) dismissed, new windows not made.
void answerEngineRequests(WebKitWebView* view);

} // namespace QuorlaTest
