/*
 * Holds one handler for each user-interface signal of a web view; each settles its request at once
 * and returns TRUE. answerEngineRequests() connects them all to a single view, so it is called
 * once for each view.
 */
#include "EngineRequests.h"

namespace QuorlaTest {

namespace {

// Handlers return TRUE ("handled") so that the engine's own default, which
// would show a window, never runs.
gboolean refusePrint(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    // Claiming the signal is enough: the print operation is never run.
    return TRUE;
}

// Cancelling tells the page that no file was picked.
gboolean cancelFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
}

gboolean denyPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// A query for a permission's state gets "denied", which matches what denyPermission answers to the
// request itself.
gboolean answerPermissionQuery(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

// Closing the menu at once leaves nothing picked.
gboolean closeOptionMenu(WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle*,
                         gpointer) {
    webkit_option_menu_close(menu);
    return TRUE;
}

gboolean cancelColorChooser(WebKitWebView*, WebKitColorChooserRequest* request, gpointer) {
    webkit_color_chooser_request_cancel(request);
    return TRUE;
}

// Once cancelled, the request goes on without any credentials.
gboolean cancelAuthentication(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
    webkit_authentication_request_cancel(request);
    return TRUE;
}

// Returning TRUE alone keeps the menu from being shown.
gboolean refuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) {
    return TRUE;
}

// Claiming the request keeps the view from going full screen, so the page keeps the widget's size.
gboolean refuseFullScreen(WebKitWebView*, gpointer) {
    return TRUE;
}

gboolean dismissScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
    // Unanswered: alert returns, confirm gives false, prompt gives null.
    return TRUE;
}

// The notification is taken as handled and is never shown.
gboolean refuseNotification(WebKitWebView*, WebKitNotification*, gpointer) {
    return TRUE;
}

// Returning no widget tells the engine that no new view was made, so nothing opens.
GtkWidget* refuseNewWindow(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

} // namespace

void answerEngineRequests(WebKitWebView* view) {
    g_signal_connect(view, "print", G_CALLBACK(refusePrint), nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(cancelFileChooser), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(denyPermission), nullptr);
    g_signal_connect(view, "query-permission-state", G_CALLBACK(answerPermissionQuery), nullptr);
    g_signal_connect(view, "show-option-menu", G_CALLBACK(closeOptionMenu), nullptr);
    g_signal_connect(view, "run-color-chooser", G_CALLBACK(cancelColorChooser), nullptr);
    g_signal_connect(view, "authenticate", G_CALLBACK(cancelAuthentication), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(refuseContextMenu), nullptr);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(refuseFullScreen), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(dismissScriptDialog), nullptr);
    g_signal_connect(view, "show-notification", G_CALLBACK(refuseNotification), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuseNewWindow), nullptr);
}

} // namespace QuorlaTest
