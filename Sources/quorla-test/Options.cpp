/*
 * Turns the command line into an Options value, or into one of the help, version and usage-error
 * actions. parseOptions copies the arguments into writable storage for getopt_long and reads
 * options and widget arguments in the order they stand. It returns as soon as an option is
 * malformed, so the first error is the one reported. Each value is checked by a small parser
 * (wholeNumber, side, frameSize) before it is stored. Widget arguments become folders through
 * widgetFolder only once every option has been read.
 */
#include "Options.h"

#include "Paths.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace fs = std::filesystem;

namespace QuorlaTest {

const std::string_view helpText =
    "usage: quorla-test [options] <widget-id-or-path>...\n"
    "\n"
    "Checks each widget the way the host runs it: its manifest, its data command and\n"
    "its page, rendered off screen. An argument holding a \"/\" is a widget folder;\n"
    "any other is the id of a widget in the store. Each widget's report ends in\n"
    "\"RESULT: PASS ✓\" or \"RESULT: FAIL ✗\"; several widgets end in a summary line.\n"
    "The exit status is 0 when every widget passed, 1 when one failed, 2 for a\n"
    "usage error.\n"
    "\n"
    "options:\n"
    "  --screenshot[=PATH]   save a PNG of each rendered widget: for one widget at\n"
    "                        PATH, for several in the folder PATH as <id>.png;\n"
    "                        without PATH, as preview.png in each widget's folder.\n"
    "                        \"--screenshot PATH\" works too, for a PATH that does\n"
    "                        not begin with \"-\"\n"
    "  --json                print one JSON document instead of the text report\n"
    "  --junit FILE          also write a JUnit XML file, one test case per widget\n"
    "  --data FILE           hand every page the JSON document in FILE instead of\n"
    "                        running its data command\n"
    "  --size WxH            render at W×H pixels instead of the manifest's frame size\n"
    "  --scale N             render at device pixel ratio N (1 to 4); the screenshot\n"
    "                        is N times the frame\n"
    "  --color-scheme light|dark\n"
    "                        what the page's prefers-color-scheme matches (light)\n"
    "  -j, --jobs N          render at most N widgets at once (twice the machine's\n"
    "                        cores, at most 8)\n"
    "  -v, --verbose         also list the page's console.log, info, warn and debug\n"
    "                        lines (shown, never counted)\n"
    "  -h, --help            print this help\n"
    "      --version         print the version\n";

std::string versionText() {
    return std::string("quorla-test ") + QUORLA_VERSION + "\n";
}

// Any "/" makes the argument a path, so "./clock" is a folder while "clock" is looked up in the
// store.
fs::path widgetFolder(const std::string& argument) {
    if (argument.find('/') != std::string::npos)
        return QuorlaPaths::absolutePath(argument);
    return QuorlaPaths::defaultWidgets() / argument;
}

namespace {

// getopt_long returns 1 for a widget argument because the option string begins with "-". The
// long-only codes start at 256, past every character value a short option can have.
enum Code : int {
    widget = 1,
    screenshot = 256,
    json,
    junit,
    data,
    size,
    scale,
    colorScheme,
    version,
};

// jobs, verbose and help return their short letters, so "-j 4" and "--jobs 4" are handled by the
// same case below.
const option longOptions[] = {
    {"screenshot", optional_argument, nullptr, screenshot},
    {"json", no_argument, nullptr, json},
    {"junit", required_argument, nullptr, junit},
    {"data", required_argument, nullptr, data},
    {"size", required_argument, nullptr, size},
    {"scale", required_argument, nullptr, scale},
    {"color-scheme", required_argument, nullptr, colorScheme},
    {"jobs", required_argument, nullptr, 'j'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version},
    {nullptr, 0, nullptr, 0},
};

// A whole number from `least` to `most`, written in decimal and nothing else.
std::optional<int> wholeNumber(const std::string& text, int least, int most) {
    // Only digits pass, so no sign, space or "+" is accepted, and a limit of four digits keeps
    // stoi far from overflow. "0012" counts as 12.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 4)
        return std::nullopt;
    const int value = std::stoi(text);
    if (value < least || value > most)
        return std::nullopt;
    return value;
}

// A side of a frame: a positive, finite decimal number.
std::optional<double> side(const std::string& text) {
    // Only digits and dots pass, which rules out signs, exponents, "inf" and "nan". strtod must
    // then consume the whole text, so "1.2.3" and "." fail. An out-of-range or non-finite result
    // is refused, and "0" fails as not positive.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

std::optional<std::pair<double, double>> frameSize(const std::string& text) {
    // The first "x" or "X" splits the text: "640x400" gives 640 and 400, while "640x400x2" fails
    // because "400x2" is no side.
    const auto x = text.find_first_of("xX");
    if (x == std::string::npos)
        return std::nullopt;
    auto width = side(text.substr(0, x));
    auto height = side(text.substr(x + 1));
    if (!width || !height)
        return std::nullopt;
    return std::pair{*width, *height};
}

} // namespace

Parsed parseOptions(const std::vector<std::string>& args) {
    Parsed parsed;
    auto& options = parsed.options;
    // Marks the result as a usage error and returns a copy of it, so each error path is a single
    // return.
    auto refuse = [&parsed](std::string error) {
        parsed.action = Parsed::Action::usageError;
        parsed.error = std::move(error);
        return parsed;
    };
    // With only the program's path there is nothing to do: the result is a usage error whose
    // message is empty.
    if (args.size() < 2)
        return refuse("");

    // getopt_long takes char* and may reorder argv, so it works on copies. The pointer array ends
    // in the null entry that argv needs.
    std::vector<std::string> storage(args);
    std::vector<char*> argv;
    for (auto& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    std::vector<std::string> widgets;
    // Arguments come back in order ("-"): a widget is seen where it stands,
    // whatever POSIXLY_CORRECT says; errors are ours to word (":").
    optind = 0;
    // Setting optind to 0 above makes glibc's getopt start afresh, so parseOptions can run more
    // than once in a process.
    opterr = 0;
    for (;;) {
        // The argument getopt is about to read (a cluster of short options
        // is read over several calls, from the same argument).
        const std::string scanned = optind < argc ? argv[std::max(optind, 1)] : "";
        // index stays -1 unless a long option matched, and the prefix check below relies on that.
        int index = -1;
        const int code = getopt_long(argc, argv.data(), "-:hvj:", longOptions, &index);
        if (code == -1)
            break;
        const std::string value = optarg ? optarg : "";
        const bool isLong = scanned.starts_with("--");
        // For a long option the name is the argument up to any "=", so "--size=9" is named
        // "--size". For a short one the name is rebuilt from optopt, as in "-j".
        const std::string named =
            isLong ? scanned.substr(0, scanned.find('=')) : std::string("-") + char(optopt);
        // Only an option's whole name is taken, not the start of one: a
        // later option could make the same start mean another.
        if (isLong && index >= 0 && named != std::string("--") + longOptions[index].name)
            return refuse("unknown option " + named);
        switch (code) {
        case widget:
            widgets.push_back(value);
            break;
        case screenshot:
            options.screenshot = true;
            // A PATH that begins with "-" is taken only after "=", so "--screenshot -v" leaves
            // "-v" as an option. optind++ makes getopt skip the path taken here.
            if (optarg != nullptr)
                options.screenshotPath = value;
            else if (optind < argc && argv[optind][0] != '-')
                options.screenshotPath = argv[optind++];
            break;
        case json:
            options.json = true;
            break;
        case junit:
        case data:
            // "--junit=" reaches this point with an empty value and is refused.
            if (value.empty())
                return refuse(std::string(code == junit ? "--junit" : "--data") +
                              " wants a file name");
            (code == junit ? options.junitPath : options.dataPath) = value;
            break;
        case size:
            options.size = frameSize(value);
            if (!options.size)
                return refuse("--size wants WIDTHxHEIGHT, such as 640x400, not \"" + value + "\"");
            break;
        case scale:
            if (auto n = wholeNumber(value, 1, 4))
                options.scale = *n, options.scaleGiven = true;
            else
                return refuse("--scale wants a whole number from 1 to 4, not \"" + value + "\"");
            break;
        case colorScheme:
            if (value != "light" && value != "dark")
                return refuse("--color-scheme wants light or dark, not \"" + value + "\"");
            options.colorScheme = value == "dark" ? ColorScheme::dark : ColorScheme::light;
            break;
        case 'j':
            if (auto n = wholeNumber(value, 1, 64))
                options.jobs = *n;
            else
                return refuse("--jobs wants a whole number from 1 to 64, not \"" + value + "\"");
            break;
        case 'v':
            options.verbose = true;
            break;
        // Help and version return at once, so later arguments are never read: "-h --bogus" prints
        // the help, while "--bogus -h" is a usage error.
        case 'h':
            parsed.action = Parsed::Action::help;
            return parsed;
        case version:
            parsed.action = Parsed::Action::version;
            return parsed;
        case ':':
            return refuse("option " + named + " wants a value");
        default:
            // A known long option given a value it does not take.
            if (isLong && optopt != 0)
                return refuse("option " + named + " takes no value");
            // Anything else that reaches this point, such as "-x", is reported as unknown.
            return refuse("unknown option " + named);
        }
    }
    // Every argument left after "--" is a widget, even one that begins with "-", so "a -- -b"
    // checks both "a" and "-b".
    for (int i = optind; i < argc; ++i)
        widgets.push_back(argv[i]);
    if (widgets.empty())
        return refuse("no widget to check");
    // Folders are resolved only after every option has parsed, and they keep the argument order.
    for (const auto& argument : widgets)
        options.widgets.push_back(widgetFolder(argument));
    return parsed;
}

} // namespace QuorlaTest
