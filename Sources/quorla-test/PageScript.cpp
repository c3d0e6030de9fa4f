/*
 * Turns a finished script call into a ScriptOutcome: a failure gives only the error text, even
 * without a GError, a string result gives only its text, and any other result, such as a number,
 * gives neither.
 */
#include "PageScript.h"

namespace QuorlaTest {

ScriptOutcome finishPageScript(GObject* view, GAsyncResult* result) {
    ScriptOutcome outcome;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value == nullptr) {
        outcome.error = error ? error->message : "unknown script error";
        if (error)
            g_error_free(error);
        return outcome;
    }
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        outcome.text = text ? text : "";
        g_free(text);
    }
    g_object_unref(value);
    return outcome;
}

} // namespace QuorlaTest
