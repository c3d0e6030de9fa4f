#include "Commands.h"

#include "Paths.h"
#include "VisibleText.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace QuorlaSeal {

namespace {

const char* const usageText =
    "usage:\n"
    "  quorla-seal seal <widget-id-or-path> [-o out.qwgt]\n"
    "  quorla-seal unseal <file.qwgt> [--into dir] [--replace] [--id name]\n"
    "  quorla-seal peek <file.qwgt>\n"
    "\n"
    "seal packs a widget folder into a .qwgt share file (excludes data.json,\n"
    "last-run.log, .DS_Store). unseal decrypts into widgets/<id>/.\n";

// A platform error as a user reads it: the path, then the cause.
std::string describe(const fs::filesystem_error& error) {
    std::string where = error.path1().string();
    if (!error.path2().empty())
        where += " → " + error.path2().string();
    return where.empty() ? error.code().message() : where + ": " + error.code().message();
}

// nlohmann's messages start with an "[json.exception.…] " tag meant for developers.
std::string describe(const nlohmann::json::exception& error) {
    std::string text = error.what();
    if (text.starts_with("[json.exception.")) {
        auto end = text.find("] ");
        if (end != std::string::npos)
            text.erase(0, end + 2);
    }
    return "widget.json: " + text;
}

// A message as one line: the line feed that ends it (usage messages and
// tar's complaint have one) dropped, and every control character in it, from
// a share file, a manifest or a file name, shown as a visible escape.
std::string oneLine(std::string_view message) {
    if (message.ends_with('\n'))
        message.remove_suffix(1);
    return QuorlaText::visibleText(message) + "\n";
}

} // namespace

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Results that never reach standard output are a failure; when
            // standard error fails there is nowhere left to say so.
            if (fd == 1)
                throw fs::filesystem_error(
                    "cannot write", fs::path("standard output"),
                    std::error_code(n < 0 ? errno : EIO, std::generic_category()));
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

fs::path resolveWidgetDir(const std::string& argument) {
    if (argument.find('/') != std::string::npos || argument.starts_with("~"))
        return QuorlaPaths::absolutePath(argument);
    // Normalised like a path, so that "." names the store itself and the
    // folder's last component is always its own name.
    return QuorlaPaths::normalFolderPath(QuorlaPaths::defaultWidgets() / argument);
}

int runCommandLine(const Args& args) {
    if (args.empty()) {
        writeAll(2, usageText);
        return 2;
    }
    const std::string& word = args.front();
    Args rest(args.begin() + 1, args.end());
    try {
        if (word == "seal")
            runSeal(rest);
        else if (word == "unseal")
            runUnseal(rest);
        else if (word == "peek")
            runPeek(rest);
        else if (word == "--version")
            writeAll(1, std::string("quorla-seal ") + QUORLA_VERSION + "\n");
        else if (word == "-h" || word == "--help" || word == "help") {
            writeAll(2, usageText);
            return 0;
        } else {
            writeAll(2, "unknown command: " + QuorlaText::visibleText(word) + "\n" + usageText);
            return 2;
        }
        return 0;
    } catch (const UsageError& error) {
        writeAll(2, oneLine(error.what()));
        return 2;
    } catch (const fs::filesystem_error& error) {
        writeAll(2, oneLine("error: " + describe(error)));
    } catch (const nlohmann::json::exception& error) {
        writeAll(2, oneLine("error: " + describe(error)));
    } catch (const std::exception& error) {
        writeAll(2, oneLine(std::string("error: ") + error.what()));
    }
    return 1;
}

} // namespace QuorlaSeal
