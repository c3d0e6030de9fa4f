/*
 * Signal handlers that keep the engine from saving anything: each download on the context is
 * cancelled as it starts, and a response a view cannot display is ignored instead of being turned
 * into a download.
 */
#include "Downloads.h"

namespace QuorlaTest {

namespace {

gboolean refuseDestination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE; // decided: no destination at all
}

void cancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // Should the cancel not take at once, the destination is never given.
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuseDestination), nullptr);
    webkit_download_cancel(download);
}

gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer) {
    // Only responses are judged here; returning FALSE leaves navigation and new-window decisions
    // to the engine's defaults.
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // A type the engine can show loads as usual.
    if (webkit_response_policy_decision_is_mime_type_supported(response))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace

void refuseDownloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(cancelDownload), nullptr);
}

void ignoreUndisplayableResponses(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
}

} // namespace QuorlaTest
