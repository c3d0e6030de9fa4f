// The engine's knobs as a page meets them, each run in a process of its own
// (GTK starts once a process) on a display the test starts: the colour
// scheme its media query matches, its devicePixelRatio and the picture's
// size at a scale, the window kept far outside every screen, and the
// console lines relayed while the page's own console keeps working.
#include "DeviceScale.h"
#include "HiddenWindow.h"
#include "HostAppearance.h"
#include "PageRelay.h"
#include "RunProgram.h"
#include "Screenshot.h"
#include "TestDisplays.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using QuorlaTest::ColorScheme;
using TestSupport::ScratchDir;

// The view's size in logical pixels; every picture is expected at this size times the scale, so
// 120 x 60 at scale 4 gives 480 x 240.
constexpr int frameWidth = 120;
constexpr int frameHeight = 60;

// The page logs before and after replacing what the relay uses, wraps the
// console itself, and reports an error, which goes to the other channel.
constexpr char page[] = R"HTML(<!doctype html><html><head><script>
console.log('hi', 1);
console.info(Symbol('s'), {toString: function () { throw 1; }});
console.debug('d', undefined, true);
var own = console.warn; window.warned = [];
console.warn = function (a) { window.warned.push(a); own(a); };
console.warn('careful');
Reflect.apply = function () { throw 1; };
Array.prototype.join = function () { return 'replaced'; };
Function.prototype.apply = function () { throw 1; };
delete window.webkit;
console.log('after', 2);
console.error('bad');
</script></head><body><p>x</p></body></html>)HTML";

// The probe is evaluated only after the page finishes loading, so its inline script has already
// run; JSON.stringify without spacing gives one line, which is what say and the parser need. The
// warned field shows that the page's own wrapping of console.warn still ran.
constexpr char probe[] = "JSON.stringify({dark: matchMedia('(prefers-color-scheme: dark)').matches,"
                         " light: matchMedia('(prefers-color-scheme: light)').matches,"
                         " ratio: window.devicePixelRatio, warned: window.warned})";

// What the parent gathers from the child's lines; displayScale stays -1 when no scale line
// arrived, and an empty problem means the child reported none.
struct Seen {
    int displayScale = -1;
    int windowX = 0; // the window's origin in device pixels (X only)
    nlohmann::json page;
    int pngWidth = 0;
    int pngHeight = 0; // 0 x 0 when encodePNG gave nothing
    std::vector<std::string> console;
    std::vector<std::string> errors;
    std::string engineOutput; // what the engine wrote on standard output and error
    std::string problem;
};

// State the GTK callbacks share in the child: fd is the pipe's write end, view is set once the web
// view exists, and scale is the requested scale for the PNG.
struct Child {
    int fd;
    WebKitWebView* view = nullptr;
    int scale = 1;
};

// One message per line as "key value"; render splits at the first space, so a value may hold
// spaces but no newline. If the pipe is gone, the child exits at once with status 3.
void say(int fd, const std::string& key, const std::string& value) {
    const std::string line = key + " " + value + "\n";
    if (write(fd, line.data(), line.size()) < 0)
        _exit(3);
}

// The last step of the chain; both branches end by quitting the main loop, which lets
// renderInChild reach its _exit.
void snapshotArrived(GObject* source, GAsyncResult* result, gpointer data) {
    auto* child = static_cast<Child*>(data);
    cairo_surface_t* shot =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (shot == nullptr) {
        say(child->fd, "problem", "no snapshot");
    } else {
        const std::string png = QuorlaTest::encodePNG(shot, frameWidth, frameHeight, child->scale);
        cairo_surface_destroy(shot);
        auto word = [&png](std::size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) |
                   (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) |
                   static_cast<unsigned char>(png[at + 3]);
        };
        // A PNG keeps its width and height as big-endian 32-bit numbers at bytes 16 and 20; a
        // buffer under 24 bytes cannot hold them, so "0 0" is sent, which the Wayland test expects
        // when no picture can be had.
        say(child->fd, "png",
            png.size() < 24 ? "0 0" : std::to_string(word(16)) + " " + std::to_string(word(20)));
    }
    gtk_main_quit();
}

// The second step: it reports the probe's result, then asks for the snapshot that ends the run.
void probeArrived(GObject* source, GAsyncResult* result, gpointer data) {
    auto* child = static_cast<Child*>(data);
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    // A failed evaluation is sent as "null", which the parent parses to JSON null, so every field
    // check fails instead of the run stopping.
    char* text = value ? jsc_value_to_string(value) : g_strdup("null");
    say(child->fd, "page", text);
    g_free(text);
    webkit_web_view_get_snapshot(child->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshotArrived, child);
}

// The child's whole life: set the knobs, start GTK, render the page, tell.
[[noreturn]] void renderInChild(int fd, int engineOutput, ColorScheme scheme, int scale) {
    // The engine writes the page's console lines on standard error.
    dup2(engineOutput, STDOUT_FILENO);
    // Both standard streams go to the parent's file, so expectConsole finds the engine's CONSOLE
    // lines whichever stream it uses.
    dup2(engineOutput, STDERR_FILENO);
    // These run before gtk_init_check, and useHostAppearance runs after it; keep that order.
    QuorlaTest::provideHostAppearance(scheme);
    QuorlaTest::provideDeviceScale(scale);
    // Set before GTK starts, so the engine is started with them in its environment.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
    g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    // Without a display the child reports a problem and exits normally; the test then fails on the
    // ASSERT for an empty problem.
    if (!gtk_init_check(nullptr, nullptr)) {
        say(fd, "problem", "no display");
        _exit(0);
    }
    QuorlaTest::useHostAppearance(scheme);
    // GDK's scale, not the requested one: on Wayland the test expects the output's scale here.
    say(fd, "scale", std::to_string(QuorlaTest::displayScale()));

    // Static so the captureless callbacks, turned into function pointers with unary +, can reach
    // it, and so &child stays valid for the asynchronous calls.
    static Child child{fd};
    child.scale = scale;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // One handler serves both channels; the user data names the line's key, and a value that
    // relayedText cannot turn into text is sent as "(not text)".
    auto relayed = +[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer key) {
        auto text = QuorlaTest::relayedText(webkit_javascript_result_get_js_value(message));
        say(child.fd, static_cast<const char*>(key), text ? *text : "(not text)");
    };
    g_signal_connect(content, "script-message-received::quorla", G_CALLBACK(relayed),
                     const_cast<char*>("error"));
    g_signal_connect(content, "script-message-received::quorla-console", G_CALLBACK(relayed),
                     const_cast<char*>("console"));
    QuorlaTest::installRelay(content);
    QuorlaTest::installConsoleRelay(content);
    // Software rendering only; writing console messages to stdout produces the CONSOLE LOG lines
    // that expectConsole looks for.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        "enable-write-console-messages-to-stdout", TRUE, nullptr);
    child.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                              "settings", settings, nullptr));
    // Fixes the view at the frame size that the snapshot and the PNG sizes are computed from.
    gtk_widget_set_size_request(GTK_WIDGET(child.view), frameWidth, frameHeight);
    GtkWidget* window = QuorlaTest::makeHiddenWindow(frameWidth, frameHeight);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(child.view));
    gtk_widget_show_all(window);
    // (The X headers' macros would clash with the test framework's names.)
    if (std::string_view(G_OBJECT_TYPE_NAME(gdk_display_get_default())) == "GdkX11Display") {
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
        // The origin comes in logical pixels and is scaled to device pixels; for the expected
        // -30000 at scale 4, the origin is -7500.
        say(fd, "window",
            std::to_string(x * gdk_window_get_scale_factor(gtk_widget_get_window(window))));
    }
    // The probe is started only on LOAD_FINISHED; earlier load events are ignored.
    g_signal_connect(child.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             webkit_web_view_evaluate_javascript(view, probe, -1, nullptr, nullptr,
                                                                 nullptr, probeArrived, &child);
                     }),
                     nullptr);
    webkit_web_view_load_html(child.view, page, nullptr);
    // Runs until snapshotArrived quits; _exit then skips the exit handlers and test-framework
    // state copied by fork.
    gtk_main();
    _exit(0);
}

// Renders the page in a child process with `display` set over the
// environment (an empty value removes the variable).
Seen render(const std::map<std::string, std::string>& display, ColorScheme scheme, int scale) {
    Seen seen;
    ScratchDir scratch;
    const fs::path engineOutput = scratch.path() / "engine-output";
    // Close-on-exec on the parent's descriptors; the copies that dup2 makes on the child's
    // standard streams do not carry it.
    int output = open(engineOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int fds[2];
    if (output < 0 || pipe2(fds, O_CLOEXEC) != 0) {
        seen.problem = "no pipe";
        return seen;
    }
    const pid_t pid = fork();
    // The environment is changed only in the child, so later cases start from the parent's own; an
    // empty value unsets the variable. renderInChild never returns.
    if (pid == 0) {
        close(fds[0]);
        for (const auto& [name, value] : display) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        renderInChild(fds[1], output, scheme, scale);
    }
    // The parent drops its write end so that read returns 0 once the child, the only holder left,
    // exits.
    close(fds[1]);
    close(output);
    std::string text;
    // Polling every 500 ms checks the 30-second deadline about twice a second; end of file stops
    // the loop early.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        pollfd wait{fds[0], POLLIN, 0};
        if (poll(&wait, 1, 500) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    // The child is killed whether it finished or hung, then reaped, before its output file is
    // read.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    seen.engineOutput = TestSupport::readFile(engineOutput);

    // A last line without a newline is still parsed. For example, "png 240 120" gives the key png
    // and the value "240 120", which sscanf reads as 240 and 120. Unknown keys are skipped, and a
    // later problem line replaces an earlier one.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        const std::string line = text.substr(at, lineEnd - at);
        at = lineEnd + 1;
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "scale")
            seen.displayScale = std::stoi(value);
        else if (key == "window")
            seen.windowX = std::stoi(value);
        else if (key == "page")
            seen.page = nlohmann::json::parse(value, nullptr, false);
        else if (key == "png")
            std::sscanf(value.c_str(), "%d %d", &seen.pngWidth, &seen.pngHeight);
        else if (key == "console")
            seen.console.push_back(value);
        else if (key == "error")
            seen.errors.push_back(value);
        else if (key == "problem")
            seen.problem = value;
    }
    return seen;
}

const std::vector<std::string> consoleLines = {
    "console.log: hi 1",     "console.info: Symbol(s) ?", "console.debug: d  true",
    "console.warn: careful", "console.log: after 2",
};

// What every run shows whatever the knobs: the console lines, the error on
// its own channel, and the page's own console at work.
void expectConsole(const Seen& seen) {
    EXPECT_EQ(seen.console, consoleLines);
    EXPECT_EQ(seen.errors, std::vector<std::string>{"console.error: bad"});
    // The page's own wrapper saw the warning, so relaying did not take its console away.
    EXPECT_EQ(seen.page["warned"], nlohmann::json::array({"careful"}));
    for (const char* line : {"CONSOLE LOG hi 1", "CONSOLE WARN careful", "CONSOLE LOG after 2"})
        EXPECT_NE(seen.engineOutput.find(line), std::string::npos) << line;
}

} // namespace

// GTK_THEME asks for dark and GDK_SCALE for 3, yet each case expects its own scheme and scale, so
// the knobs must win over both.
TEST(EngineKnobs, SchemeAndScaleOnAnXDisplay) {
    if (!TestDisplays::installed("Xvfb"))
        GTEST_SKIP() << "needs Xvfb (package xvfb) for a display of the test's own";
    TestDisplays::XServer server;
    ASSERT_FALSE(server.display().empty());
    const std::map<std::string, std::string> display{{"DISPLAY", server.display()},
                                                     {"WAYLAND_DISPLAY", ""},
                                                     {"GDK_BACKEND", "x11"},
                                                     {"GTK_THEME", "Adwaita:dark"},
                                                     {"GDK_SCALE", "3"}};
    const struct {
        ColorScheme scheme;
        int scale;
    } cases[] = {{ColorScheme::light, 1}, {ColorScheme::dark, 2}, {ColorScheme::light, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale));
        Seen seen = render(display, c.scheme, c.scale);
        ASSERT_EQ(seen.problem, "");
        EXPECT_EQ(seen.displayScale, c.scale);
        EXPECT_EQ(seen.page["dark"], c.scheme == ColorScheme::dark);
        EXPECT_EQ(seen.page["light"], c.scheme == ColorScheme::light);
        EXPECT_EQ(seen.page["ratio"], c.scale);
        // Picture size is frame times scale: 120 x 2 = 240 wide for the dark case.
        EXPECT_EQ(seen.pngWidth, frameWidth * c.scale);
        EXPECT_EQ(seen.pngHeight, frameHeight * c.scale);
        // X keeps positions in 16 bits: scaled, the window must not wrap
        // round onto a screen.
        EXPECT_EQ(seen.windowX, -30000);
        expectConsole(seen);
    }
}

// A Wayland compositor sets its outputs' scale; the page gets that one.
TEST(EngineKnobs, SchemeAndScaleOnAWaylandDisplay) {
    if (!TestDisplays::installed("weston"))
        GTEST_SKIP() << "needs weston (package weston) for a headless Wayland compositor";
    ScratchDir scratch;
    const fs::path runtime = scratch.path() / "runtime";
    // Both compositors share one runtime folder and differ by socket name; the second's outputs
    // have scale 2.
    TestDisplays::WaylandCompositor single(runtime, "wayland-single", false);
    TestDisplays::WaylandCompositor doubled(runtime, "wayland-double", false, {"--scale=2"});
    ASSERT_TRUE(single.ready() && doubled.ready());
    // DISPLAY is unset and the backend fixed so GTK cannot fall back to X.
    auto on = [&runtime](const std::string& socket) {
        return std::map<std::string, std::string>{{"WAYLAND_DISPLAY", socket},
                                                  {"XDG_RUNTIME_DIR", runtime.string()},
                                                  {"DISPLAY", ""},
                                                  {"GDK_BACKEND", "wayland"}};
    };
    const struct {
        std::string socket;
        ColorScheme scheme;
        int scale;
        int outputScale;
    } cases[] = {
        {"wayland-single", ColorScheme::dark, 1, 1},
        {"wayland-single", ColorScheme::light, 2, 1},
        {"wayland-double", ColorScheme::light, 1, 2},
        {"wayland-double", ColorScheme::dark, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.socket + " " + std::to_string(c.scale));
        Seen seen = render(on(c.socket), c.scheme, c.scale);
        ASSERT_EQ(seen.problem, "");
        // The output's scale wins here over the requested one: wayland-double with scale 1 still
        // reports 2.
        EXPECT_EQ(seen.displayScale, c.outputScale);
        EXPECT_EQ(seen.page["dark"], c.scheme == ColorScheme::dark);
        EXPECT_EQ(seen.page["ratio"], c.outputScale);
        // A picture at a larger scale than the output's cannot be had; one
        // at a smaller scale is the whole frame, reduced.
        const int pictureScale = c.scale <= c.outputScale ? c.scale : 0;
        // For example, scale 2 on wayland-single gives 0, so 0 x 0 is expected, while scale 1 on
        // wayland-double gives 120 x 60.
        EXPECT_EQ(seen.pngWidth, frameWidth * pictureScale);
        EXPECT_EQ(seen.pngHeight, frameHeight * pictureScale);
        expectConsole(seen);
    }
}
