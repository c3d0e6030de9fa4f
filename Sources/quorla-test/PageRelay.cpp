#include "PageRelay.h"

#include <Unicode.h>

#include "GLibPtr.h"
#include "PageScript.h"

namespace QuorlaTest {

using QuorlaGLib::GObjectPtr;
using QuorlaGLib::GText;

namespace {

// Page world: console.error and unhandled rejections, which only the page's
// own world sees. Everything it calls is taken before the page runs, and
// its rejection listener comes first in the capturing phase, so the page
// can neither break it nor stop the event before it.
constexpr char pageRelayScript[] = R"JS((function () {
  var handler = window.webkit.messageHandlers.quorla;
  var post = handler.postMessage;
  var apply = Reflect.apply;
  var join = Array.prototype.join;
  var reasonOf = Object.getOwnPropertyDescriptor(PromiseRejectionEvent.prototype, 'reason').get;
  function send(t, a) {
    try { apply(post, handler, [t + ': ' + apply(join, a, [' '])]); } catch (e) {}
  }
  var oe = console.error;
  console.error = function () { send('console.error', arguments); return apply(oe, console, arguments); };
  window.addEventListener('unhandledrejection', function (e) { send('unhandledrejection', [apply(reasonOf, e, [])]); }, true);
})();)JS";

// Page world: the console's other lines. Like the error relay, it takes
// everything it calls before the page runs. Each argument is text as the
// error relay makes it (null and undefined give an empty text); one that
// cannot be made text that way (a symbol) is shown through String, and one
// whose conversion throws as "?", so that the line still arrives.
constexpr char consoleRelayScript[] = R"JS((function () {
  var handler = window.webkit.messageHandlers['quorla-console'];
  var post = handler.postMessage;
  var apply = Reflect.apply;
  var join = Array.prototype.join;
  var toText = String;
  var target = console;
  function shown(v) {
    try { return apply(join, [v], ['']); } catch (e) {}
    try { return toText(v); } catch (e) { return '?'; }
  }
  function line(a) {
    var out = '';
    for (var i = 0; i < a.length; i++) out += (i ? ' ' : '') + shown(a[i]);
    return out;
  }
  function relay(name) {
    var original = target[name];
    var kind = 'console.' + name + ': ';
    target[name] = function () {
      try { apply(post, handler, [kind + line(arguments)]); } catch (e) {}
      return apply(original, target, arguments);
    };
  }
  relay('log');
  relay('info');
  relay('warn');
  relay('debug');
})();)JS";

// Harness world: uncaught errors. Its listener is the first one in the
// capturing phase, and only the window's own error events count (an
// image that fails to load fires "error" at its element, not at the
// window).
constexpr char errorRelayScript[] = R"JS((function () {
  var handler = window.webkit.messageHandlers.quorla;
  window.addEventListener('error', function (e) {
    if (e.eventPhase !== Event.AT_TARGET) return;
    try { handler.postMessage('error: ' + [e.message].join(' ')); } catch (x) {}
  }, true);
})();)JS";

void addScript(WebKitUserContentManager* content, const char* source, const char* world) {
    const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, frames, time, world, nullptr, nullptr)
              : webkit_user_script_new(source, frames, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Runs in the checker's own script context, which holds the messages as
// they arrive: the first limit + 2 code units of a message (enough to tell
// that it is too long), with each surrogate that is not half of a pair
// written as a visible escape such as "\ud800". Such a surrogate has no
// UTF-8 form and would end the text there.
constexpr char wellFormedScript[] = R"JS((function (s, limit) {
  s = s.slice(0, limit + 2);
  var out = '';
  for (var i = 0; i < s.length; i++) {
    var c = s.charCodeAt(i);
    if (c < 0xd800 || c > 0xdfff) { out += s[i]; continue; }
    var d = i + 1 < s.length ? s.charCodeAt(i + 1) : 0;
    if (c <= 0xdbff && d >= 0xdc00 && d <= 0xdfff) { out += s[i] + s[i + 1]; i++; continue; }
    out += '\\u' + c.toString(16);
  }
  return out;
}))JS";

// `message` (a string) made well-formed by wellFormedScript, as UTF-8.
GText wellFormedText(JSCValue* message) {
    // The function is made once per context the messages come in, and
    // kept until the process ends.
    static JSCValue* function = nullptr;
    JSCContext* context = jsc_value_get_context(message);
    if (function == nullptr || jsc_value_get_context(function) != context) {
        if (function != nullptr)
            g_object_unref(function);
        function = jsc_context_evaluate(context, wellFormedScript, -1);
    }
    GObjectPtr<JSCValue> limit(
        jsc_value_new_number(context, static_cast<double>(relayedMessageLimit)));
    GObjectPtr<JSCValue> result(jsc_value_function_call(function, JSC_TYPE_VALUE, message,
                                                        JSC_TYPE_VALUE, limit.get(), G_TYPE_NONE));
    if (!result || !jsc_value_is_string(result.get()))
        return GText(jsc_value_to_string(message));
    return GText(jsc_value_to_string(result.get()));
}

} // namespace

void installRelay(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler(content, relayChannel);
    webkit_user_content_manager_register_script_message_handler_in_world(content, relayChannel,
                                                                         harnessWorld);
    addScript(content, pageRelayScript, nullptr);
    addScript(content, errorRelayScript, harnessWorld);
}

void installConsoleRelay(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler(content, consoleChannel);
    addScript(content, consoleRelayScript, nullptr);
}

std::string cappedMessage(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    const std::size_t cut = QuorlaText::characterBoundary(text, limit);
    return std::string(text.substr(0, cut)) + " … (cut at " + std::to_string(limit) + " bytes)";
}

std::optional<std::string> relayedText(JSCValue* message) {
    if (message == nullptr || !jsc_value_is_string(message))
        return std::nullopt;
    GText text = wellFormedText(message);
    return cappedMessage(text ? std::string_view(text.get()) : std::string_view());
}

} // namespace QuorlaTest
