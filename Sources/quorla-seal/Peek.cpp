#include "Commands.h"

#include "Paths.h"

namespace QuorlaSeal {

void runPeek(const Args& args) {
    if (args.empty())
        throw UsageError("peek: missing .qwgt path\n");
    auto data = QuorlaWidgetPackage::readWholeFile(QuorlaPaths::absolutePath(args[0]));
    auto advert = QuorlaWidgetPackage::peekAdvert(data);
    if (advert)
        writeAll(1,
                 "id=" + advert->id + "\ntitle=" + advert->title + "\ntype=" + advert->type + "\n");
    else
        writeAll(1, "(no advert)\n");
}

} // namespace QuorlaSeal
