#include "Install.h"
#include "TextRules.h"

#include "CopyTree.h"
#include "Errors.h"
#include "RemoveTree.h"
#include "Temporaries.h"
#include "UUID.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

using QuorlaSystem::copyItem;
using QuorlaSystem::makeUUID;
using QuorlaSystem::removeTree;
using QuorlaSystem::TemporaryPath;
using QuorlaSystem::throwErrno;

namespace {

int rename2(const fs::path& from, const fs::path& to, unsigned flags) {
    return static_cast<int>(
        syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

// The folder under a hidden temporary name inside `into`: renamed there when
// both lie on one file system, else copied. From there one rename installs it.
// The name has a fixed length, so that any id a folder name can hold fits.
struct Staged {
    fs::path path;
    std::unique_ptr<TemporaryPath> copy; // removes whatever is left at `path`
};

Staged bringNear(const fs::path& folder, const fs::path& into) {
    fs::path near = into / (".qwgt-" + makeUUID());
    auto guard = std::make_unique<TemporaryPath>(near);
    if (rename2(folder, near, RENAME_NOREPLACE) != 0) {
        if (errno != EXDEV)
            throwErrno("cannot move the widget into", into);
        copyItem(folder, near);
    }
    return {near, std::move(guard)};
}

// Removes the widget that a replace swapped out; says why when it stays.
std::optional<std::string> removeOldWidget(TemporaryPath& old) {
    std::optional<std::string> why;
    try {
        removeTree(old.path());
    } catch (const fs::filesystem_error& error) {
        why = "the replaced widget is left at " + old.path().string() + ": cannot remove " +
              error.path1().string() + ": " + error.code().message();
    }
    old.release();
    return why;
}

} // namespace

Installation installFolder(const fs::path& folder, const fs::path& into, const std::string& id,
                           bool replaceExisting) {
    Staged staged = bringNear(folder, into);
    std::string name = id;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path destination = into / name;
        if (rename2(staged.path, destination, RENAME_NOREPLACE) == 0) {
            staged.copy->release();
            return {name, std::nullopt};
        }
        if (errno != EEXIST)
            throwErrno("cannot install the widget as", destination);
        if (replaceExisting) {
            // Swap in one step, then remove the old widget from its temporary name.
            if (rename2(staged.path, destination, RENAME_EXCHANGE) != 0)
                throwErrno("cannot replace", destination);
            return {name, removeOldWidget(*staged.copy)}; // it now holds the old widget
        }
        name = uniqueID(id, into);
    }
    errno = EEXIST;
    throwErrno("cannot find a free name for the widget in", into);
}

} // namespace QuorlaWidgetPackage
