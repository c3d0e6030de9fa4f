#include "EngineContext.h"

#include "ChildProcess.h"
#include "GLibPtr.h"
#include "PageLanguage.h"
#include "PageProxy.h"
#include "Timings.h"
#include "WidgetScheme.h"

#include <string>
#include <system_error>

namespace QuorlaTest {

using QuorlaGLib::GObjectPtr;

bool sandboxWorks() {
    try {
        return QuorlaSystem::runChild({"bwrap", "--ro-bind", "/", "/", "--unshare-all",
                                       "--die-with-parent", "/bin/true"},
                                      {.inheritInput = false})
            .status.succeeded();
    } catch (const std::system_error&) {
        return false; // no bubblewrap here
    }
}

void routeThroughPageProxy(WebKitWebsiteDataManager* manager) {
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
        manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

WebKitWebContext* makeEngineContext() {
    bool sandbox = sandboxWorks();
    if (!sandbox)
        g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
    // Pages are drawn in software (no hardware acceleration), so the
    // renderer that shares GPU buffers with this process brings nothing but
    // the cost of starting the graphics stack: some 15 % of a check's time.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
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
    // The context's own data manager must be a persistent one for the
    // pages' views to be ephemeral ones of their own. No page uses it, so it
    // is given folders that cannot be made (beneath a device): the engine's
    // network process, which makes them as it starts, at any time, even
    // after the run folder is gone, then leaves nothing anywhere.
    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", "/dev/null/quorla-test/data", "base-cache-directory",
        "/dev/null/quorla-test/cache", nullptr));
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
    webkit_web_context_set_sandbox_enabled(context, sandbox);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The page's language is a tag its Intl accepts, whatever the locale.
    const std::string language = pageLanguageFromEnvironment();
    const gchar* languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    WidgetScheme::install(context);
    routeThroughPageProxy(webkit_web_context_get_website_data_manager(context));
    return context;
}

} // namespace QuorlaTest
