// What the page sees of the machine: a language its Intl accepts, scale 1,
// the light colour scheme, text drawn in grayscale without hinting, emoji in
// colour, WebM that plays; and a display the engine cannot reach ends the
// run with a FAIL line, not a crash.
#include "RenderRun.h"
#include "TestDisplays.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

using namespace RenderTests;

namespace {

// A page that passes when `expression` gives `expected`, and otherwise
// reports what it gave as a script error.
std::string expecting(const std::string& expression, const std::string& expected) {
    return "<!doctype html><meta charset=\"utf-8\"><body><p>x</p><script>"
           "var got = String(" +
           expression + "); if (got !== '" + expected + "') console.error(got);</script></body>";
}

struct Pixels {
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface{nullptr,
                                                                         cairo_surface_destroy};
    int width = 0, height = 0;

    explicit Pixels(const fs::path& png)
        : surface(cairo_image_surface_create_from_png(png.c_str()), cairo_surface_destroy) {
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return;
        width = cairo_image_surface_get_width(surface.get());
        height = cairo_image_surface_get_height(surface.get());
    }
    // Red, green and blue of a pixel (the screenshot is opaque).
    std::array<int, 3> at(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(surface.get()) +
                                   y * cairo_image_surface_get_stride(surface.get());
        uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x];
        return {int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)};
    }
    // Pixels in columns [from, to) whose channels differ by more than `spread`.
    int colouredIn(int from, int to, int spread) const {
        int count = 0;
        for (int y = 0; y < height; ++y)
            for (int x = from; x < std::min(to, width); ++x) {
                auto [r, g, b] = at(x, y);
                if (std::max({r, g, b}) - std::min({r, g, b}) > spread)
                    ++count;
            }
        return count;
    }
};

TEST_F(RenderRun, PageLanguageIsAValidTagFromTheLocale) {
    const std::string expression = "navigator.language + ' ' + "
                                   "new Intl.NumberFormat(navigator.language).format(1234567.5)"
                                   " + ' ' + (1234567.5).toLocaleString()";
    const struct {
        std::map<std::string, std::string> locale;
        std::string expected;
    } cases[] = {
        {{}, "en-US 1,234,567.5 1,234,567.5"},
        {{{"LANG", "C.UTF-8"}}, "en-US 1,234,567.5 1,234,567.5"},
        {{{"LANG", "POSIX"}}, "en-US 1,234,567.5 1,234,567.5"},
        {{{"LANG", "de_DE.UTF-8"}}, "de-DE 1.234.567,5 1.234.567,5"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "pt_BR.UTF-8"}}, "pt-BR 1.234.567,5 1.234.567,5"},
    };
    for (const auto& c : cases) {
        widget("intl", {expecting(expression, c.expected)});
        std::map<std::string, std::string> env = {
            {"LANG", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANGUAGE", ""}};
        for (const auto& [name, value] : c.locale)
            env[name] = value;
        RunResult result = check({"./intl"}, env);
        EXPECT_EQ(result.status, 0) << c.expected << "\n" << result.out;
        EXPECT_TRUE(result.out.ends_with("  JS errors: none ✓\nRESULT: PASS ✓\n")) << result.out;
    }
}

// The desktop's scale and theme do not reach the page; its time zone does.
TEST_F(RenderRun, PageSeesScaleOneLightSchemeAndTheMachinesTimeZone) {
    const fs::path config = cwd() / "xdg";
    writeFile(config / "gtk-3.0/settings.ini", "[Settings]\ngtk-application-prefer-dark-theme=1\n");
    widget("look", {expecting("devicePixelRatio + ' ' + "
                              "matchMedia('(prefers-color-scheme: dark)').matches + ' ' + "
                              "Intl.DateTimeFormat().resolvedOptions().timeZone",
                              "1 false Asia/Tokyo")});
    const std::map<std::string, std::string> desktops[] = {
        {{"XDG_CONFIG_DIRS", config.string()}, {"GDK_SCALE", "2"}},
        {{"GTK_THEME", "Adwaita:dark"}, {"GDK_DPI_SCALE", "1.5"}},
    };
    for (auto env : desktops) {
        env["TZ"] = "Asia/Tokyo";
        RunResult result = check({"./look"}, env);
        EXPECT_EQ(result.status, 0) << result.out;
    }
}

// Text is drawn with grayscale antialiasing and no hinting whatever the
// desktop's settings ask for, and emoji are drawn in colour.
TEST_F(RenderRun, TextIsDrawnTheSameWhateverTheDesktopAsks) {
    const fs::path config = cwd() / "xdg";
    writeFile(config / "gtk-3.0/settings.ini", "[Settings]\ngtk-xft-antialias=1\n"
                                               "gtk-xft-hinting=1\ngtk-xft-hintstyle=hintfull\n"
                                               "gtk-xft-rgba=rgb\n");
    Page page;
    page.width = 200;
    page.height = 40;
    page.html = "<!doctype html><meta charset=\"utf-8\">"
                "<body style=\"margin:0;background:#fff;color:#000;font:16px sans-serif\">"
                "<p style=\"margin:8px\">Hamburgefonstiv<span style=\"position:absolute;"
                "left:150px\">\xF0\x9F\x98\x80</span></p></body>";
    widget("text", page);
    RunResult plain = check({"./text", "--screenshot", "plain.png"});
    RunResult asked =
        check({"./text", "--screenshot", "asked.png"}, {{"XDG_CONFIG_DIRS", config.string()}});
    ASSERT_EQ(plain.status, 0) << plain.out;
    ASSERT_EQ(asked.status, 0) << asked.out;
    EXPECT_EQ(readFile(cwd() / "plain.png"), readFile(cwd() / "asked.png"));

    const Pixels shot(cwd() / "plain.png");
    ASSERT_EQ(shot.width, 200);
    // The text: gray levels between black and white, no coloured fringes.
    int gray = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < 140; ++x) {
            auto [r, g, b] = shot.at(x, y);
            if (r == g && g == b && r > 16 && r < 240)
                ++gray;
        }
    EXPECT_GT(gray, 50);
    EXPECT_EQ(shot.colouredIn(0, 140, 8), 0);
    // The emoji: a face in yellow, not an empty box.
    EXPECT_GT(shot.colouredIn(148, 200, 80), 60);
}

// WebM plays: from a blob (a page's own file fetched into one) it loads and
// is drawn; a file of the folder given as the source itself fails at once
// with MEDIA_ERR_SRC_NOT_SUPPORTED (the engine's player reads no other
// scheme), so the page sees it cannot play it instead of waiting forever.
TEST_F(RenderRun, WebMVideoLoadsOrFailsVisibly) {
    Page page;
    page.width = 200;
    page.height = 60;
    page.html =
        "<!doctype html><meta charset=\"utf-8\"><body style=\"margin:0;background:#fff\">"
        "<video id=\"folder\" src=\"vp8.webm\" muted preload=\"auto\"></video><script>"
        // Read at parse time, so each video delays the load event until it
        // has its first frame or has failed.
        "function blobOf(name) {"
        "  var x = new XMLHttpRequest(); x.open('GET', name, false);"
        "  x.overrideMimeType('text/plain; charset=x-user-defined'); x.send();"
        "  var bytes = new Uint8Array(x.responseText.length);"
        "  for (var i = 0; i < bytes.length; ++i) bytes[i] = x.responseText.charCodeAt(i) & 255;"
        "  return URL.createObjectURL(new Blob([bytes], {type: 'video/webm'})); }"
        "['vp8.webm', 'vp9-opus.webm'].forEach(function (name, i) {"
        "  var v = document.createElement('video'); v.id = name; v.muted = true;"
        "  v.style = 'position:absolute;top:0;width:64px;height:48px;left:' + (80 + 64 * i) + "
        "'px';"
        "  v.src = blobOf(name); document.body.appendChild(v); });"
        "window.addEventListener('load', function () {"
        "  var f = document.getElementById('folder');"
        "  if (!f.error || f.error.code !== 4) console.error('folder', f.networkState, "
        "f.readyState);"
        "  ['vp8.webm', 'vp9-opus.webm'].forEach(function (name) {"
        "    var v = document.getElementById(name);"
        "    if (v.readyState < 2 || v.videoWidth !== 64 || v.error)"
        "      console.error(name, v.networkState, v.readyState, v.videoWidth); }); });"
        "</script></body>";
    widget("video", page);
    for (const char* name : {"vp8.webm", "vp9-opus.webm"})
        fs::copy_file(fs::path(QUORLA_SOURCE_DIR) / "Tests/quorla-test/media" / name,
                      cwd() / "video" / name);
    RunResult result = check({"./video", "--screenshot", "video.png"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(result.out.ends_with("  JS errors: none ✓\nscreenshot: video.png ✓\n"
                                     "RESULT: PASS ✓\n"))
        << result.out;
    // The first frames, colour bars, are in the picture.
    const Pixels shot(cwd() / "video.png");
    ASSERT_EQ(shot.width, 200);
    EXPECT_GT(shot.colouredIn(80, 144, 80), 500);
    EXPECT_GT(shot.colouredIn(144, 200, 80), 500);
}

// A display the page's process cannot reach (here an X server reachable only
// through its abstract socket, which the engine's sandbox does not share)
// makes the engine fail: the run ends with a FAIL line and leaves nothing.
TEST_F(RenderRun, EngineThatCannotStartEndsTheRunWithFail) {
    if (!TestDisplays::installed("Xvfb") ||
        TestSupport::runProgram("/bin/sh", {"-c", "bwrap --ro-bind / / --unshare-all /bin/true"},
                                "/", {})
                .status != 0)
        GTEST_SKIP() << "needs Xvfb and the engine's sandbox (bwrap with new namespaces)";
    TestDisplays::XServer server(false);
    ASSERT_NE(server.display(), "");
    widget("unreachable", {"<p>x</p>"});
    RunResult result = check({"./unreachable"}, {{"DISPLAY", server.display()}});
    EXPECT_EQ(result.status, 1);
    const std::string start = head("unreachable", noData) + "render:\n  web engine failed — ";
    EXPECT_EQ(result.out.substr(0, start.size()), start) << result.out;
    EXPECT_TRUE(result.out.ends_with(" ✗\nRESULT: FAIL ✗\n")) << result.out;

    // With several widgets, every one still open ends that way, and the
    // run still ends in its summary.
    widget("second", {"<p>y</p>"});
    RunResult several =
        check({"./unreachable", "./second", "-j", "1"}, {{"DISPLAY", server.display()}});
    EXPECT_EQ(several.status, 1);
    EXPECT_EQ(several.out.substr(0, start.size()), start) << several.out;
    const std::string second = "RESULT: FAIL ✗\n" + head("second", noData) +
                               "render:\n  web engine failed — ";
    EXPECT_NE(several.out.find(second), std::string::npos) << several.out;
    EXPECT_TRUE(several.out.ends_with(" ✗\nRESULT: FAIL ✗\n2 widgets: 0 passed, 2 failed\n"))
        << several.out;
}

} // namespace
