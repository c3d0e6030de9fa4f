/*
 * Packs a widget folder into a share file and reports what was written. The first argument is
 * resolved to the widget's folder. An optional "-o" path picks the output; without one, the file
 * goes in the current directory, named after the folder plus the package extension. The package is
 * built in memory and written before any report is printed.
 */
#include "Commands.h"

#include "AtomicWrite.h"
#include "Paths.h"
#include "VisibleText.h"

namespace QuorlaSeal {

void runSeal(const Args& args) {
    if (args.empty())
        throw UsageError("seal: missing widget id or path\n");
    std::optional<std::string> output;
    // Options come in pairs after the first argument: a lone "-o" or any other word is a usage
    // error, and with several "-o" the last wins.
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (args[i] != "-o" || i + 1 == args.size())
            throw UsageError("seal: unexpected argument " + args[i] + "\n");
        output = args[i + 1];
    }
    std::filesystem::path dir = resolveWidgetDir(args[0]);
    std::string name = dir.filename().string();
    std::filesystem::path file =
        output ? QuorlaPaths::absolutePath(*output)
               : std::filesystem::current_path() /
                     (name + "." + std::string(QuorlaWidgetPackage::fileExtension));

    auto result = QuorlaWidgetPackage::seal(dir);
    // If the write throws, nothing is printed, so the report only follows a completed write.
    QuorlaSystem::writeFileAtomically(file, result.data);
    // The advert comes from the manifest, the names from the file system:
    // neither may break a line or talk to the terminal.
    using QuorlaText::visibleText;
    const auto& advert = result.advert;
    writeAll(1, "sealed " + visibleText(name) + " → " + visibleText(file.string()) +
                    "\nadvert: id=" + visibleText(advert.id) +
                    " title=" + visibleText(advert.title) + " type=" + visibleText(advert.type) +
                    "\nbytes: " + std::to_string(result.data.size()) + "\n");
}

} // namespace QuorlaSeal
