#include "Commands.h"

#include "Paths.h"
#include "VisibleText.h"

namespace QuorlaSeal {

void runPeek(const Args& args) {
    if (args.empty())
        throw UsageError("peek: missing .qwgt path\n");
    auto advert = QuorlaWidgetPackage::peekAdvert(QuorlaPaths::absolutePath(args[0]));
    // The header is anyone's text: each value is shown on its own line.
    using QuorlaText::visibleText;
    if (advert)
        writeAll(1, "id=" + visibleText(advert->id) + "\ntitle=" + visibleText(advert->title) +
                        "\ntype=" + visibleText(advert->type) + "\n");
    else
        writeAll(1, "(no advert)\n");
}

} // namespace QuorlaSeal
