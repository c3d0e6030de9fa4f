#include "EngineContext.h"

#include "PageProxy.h"
#include "Timings.h"
#include "WidgetScheme.h"

#include <string>
#include <system_error>

namespace QuorlaTest {

bool sandboxWorks() {
    const char* argv[] = {"bwrap",         "--ro-bind",         "/",         "/",
                          "--unshare-all", "--die-with-parent", "/bin/true", nullptr};
    int status = 0;
    gboolean ran =
        g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, nullptr, &status, nullptr);
    return ran && g_spawn_check_wait_status(status, nullptr);
}

void routeThroughPageProxy(WebKitWebContext* context) {
    // Should the proxy not start, the engine is pointed at a port nothing
    // listens on: the page then reaches no network at all.
    std::string proxy = "http://127.0.0.1:0";
    try {
        proxy = pageProxy().uri();
    } catch (const std::system_error&) {
    }
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        settings);
    webkit_network_proxy_settings_free(settings);
}

WebKitWebContext* makeEngineContext(const std::filesystem::path& widgetDir) {
    bool sandbox = sandboxWorks();
    if (!sandbox)
        g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
    // A page nobody sees reads no accessibility tree; without a bus address
    // its process does not complain about a bus it cannot reach.
    g_setenv("WEBKIT_A11Y_BUS_ADDRESS", "", TRUE);
    // A page needs no session services, so the engine gets no bus
    // addresses. Run as root, the engine's sandboxed D-Bus proxy would leave
    // a file in the root directory that makes later runs take this machine
    // for a Flatpak and skip the sandbox (root also gets a private runtime
    // folder without the session's bus in it); run as anybody else with an
    // address of a bus that is gone, the proxy fails to start and the engine
    // ends the whole process.
    for (const char* name : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"})
        g_unsetenv(name);
    Timings::note(sandbox ? "engine sandbox: on" : "engine sandbox: off (no namespaces here)");
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(context, sandbox);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WidgetScheme::install(context, widgetDir);
    routeThroughPageProxy(context);
    return context;
}

} // namespace QuorlaTest
