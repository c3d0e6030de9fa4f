/*
 * Installs a share file into a widgets folder and reports the outcome. After the file path, the
 * options "--into" (a folder; the store by default), "--replace" and "--id" (a name) may come in
 * any order, and a repeated option's last value wins. The unpacking itself is left to unseal. This
 * code prints the installed folder, the id and any advert's title and type on stdout, and any text
 * about the replaced widget as a warning on stderr.
 */
#include "Commands.h"

#include "Paths.h"
#include "VisibleText.h"

namespace QuorlaSeal {

void runUnseal(const Args& args) {
    if (args.empty())
        throw UsageError("unseal: missing .qwgt path\n");
    std::filesystem::path into = QuorlaPaths::defaultWidgets();
    bool replace = false;
    std::optional<std::string> id;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--into") {
            // The index moves to the option's value before it is read, so a flag at the end
            // without a value becomes a usage error instead of an out-of-range read.
            if (++i == args.size())
                throw UsageError("unseal: --into needs a path\n");
            into = QuorlaPaths::absolutePath(args[i]);
        } else if (args[i] == "--replace") {
            replace = true;
        } else if (args[i] == "--id") {
            if (++i == args.size())
                throw UsageError("unseal: --id needs a name\n");
            id = args[i];
        } else {
            throw UsageError("unseal: unexpected argument " + args[i] + "\n");
        }
    }
    auto result =
        QuorlaWidgetPackage::unseal(QuorlaPaths::absolutePath(args[0]), into, id, replace);
    // Title and type are the share file's unauthenticated header.
    using QuorlaText::visibleText;
    std::string text = "unsealed → " + visibleText(result.installedDir.string()) +
                       "\nid: " + visibleText(result.id) + "\n";
    if (result.advert)
        text += "advert: title=" + visibleText(result.advert->title) +
                " type=" + visibleText(result.advert->type) + "\n";
    writeAll(1, text);
    if (result.replacedWidgetLeft)
        // Names inside the old widget may come from someone else's share file.
        writeAll(2, "warning: " + visibleText(*result.replacedWidgetLeft) + "\n");
}

} // namespace QuorlaSeal
