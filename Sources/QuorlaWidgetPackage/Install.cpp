#include "Install.h"
#include "TextRules.h"

#include "CopyTree.h"
#include "Errors.h"
#include "FileDescriptor.h"
#include "OwnFolder.h"
#include "RemoveTree.h"
#include "Temporaries.h"
#include "UUID.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

using QuorlaSystem::copyFolder;
using QuorlaSystem::FileDescriptor;
using QuorlaSystem::stillNamed;

using QuorlaSystem::copyItem;
using QuorlaSystem::makeUUID;
using QuorlaSystem::removeTree;
using QuorlaSystem::TemporaryPath;
using QuorlaSystem::throwErrno;

namespace {

// The one refusal of installing that is no system call's failure.
class SwappedCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "install"; }
    std::string message(int) const override {
        return "is no longer the folder made for the widget (somebody renamed or replaced it); "
               "nothing was installed";
    }
};

[[noreturn]] void throwSwapped(const fs::path& path) {
    static const SwappedCategory category;
    throw fs::filesystem_error("cannot install", path, std::error_code(1, category));
}

// The folder under a hidden temporary name inside `into`: renamed there when
// both lie on one file system, else copied. From there one rename installs it.
// The name has a fixed length, so that any id a folder name can hold fits.
// Others may write `into`: the folder is held by its descriptor, and names
// are only ever looked up in `into` itself.
struct Staged {
    std::string name;
    fs::path path;
    FileDescriptor folder;
    std::unique_ptr<TemporaryPath> copy; // removes whatever is left at `path`
};

Staged bringNear(const fs::path& folder, int intoFd, const fs::path& into) {
    std::string name = ".qwgt-" + makeUUID();
    fs::path near = into / name;
    auto guard = std::make_unique<TemporaryPath>(near);
    // Opened while it still lies in the private working folder.
    FileDescriptor held(open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (held.get() < 0)
        throwErrno("cannot move the widget into", into);
    if (renameat2(AT_FDCWD, folder.c_str(), intoFd, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EXDEV)
            throwErrno("cannot move the widget into", into);
        held = copyFolder(folder, intoFd, name, near);
    }
    return {name, near, std::move(held), std::move(guard)};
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
    // Only to look names up in: `into` need not be readable.
    FileDescriptor intoFd(open(into.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (intoFd.get() < 0)
        throwErrno("cannot install the widget into", into);
    Staged staged = bringNear(folder, intoFd.get(), into);
    const int at = intoFd.get();
    std::string name = id;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path destination = into / name;
        if (!stillNamed(staged.folder.get(), at, staged.name)) {
            staged.copy->release(); // what is there now is not ours to remove
            throwSwapped(staged.path);
        }
        if (renameat2(at, staged.name.c_str(), at, name.c_str(), RENAME_NOREPLACE) == 0) {
            staged.copy->release();
            // Swapped in the moment between the look and the move: what came
            // in goes back out under the hidden name.
            if (!stillNamed(staged.folder.get(), at, name)) {
                renameat2(at, name.c_str(), at, staged.name.c_str(), RENAME_NOREPLACE);
                throwSwapped(staged.path);
            }
            return {name, std::nullopt};
        }
        if (errno != EEXIST)
            throwErrno("cannot install the widget as", destination);
        if (replaceExisting) {
            // Swap in one step, then remove the old widget from its temporary name.
            if (renameat2(at, staged.name.c_str(), at, name.c_str(), RENAME_EXCHANGE) != 0)
                throwErrno("cannot replace", destination);
            if (!stillNamed(staged.folder.get(), at, name)) {
                renameat2(at, staged.name.c_str(), at, name.c_str(), RENAME_EXCHANGE); // back
                staged.copy->release();
                throwSwapped(staged.path);
            }
            return {name, removeOldWidget(*staged.copy)}; // it now holds the old widget
        }
        name = uniqueID(id, into);
    }
    errno = EEXIST;
    throwErrno("cannot find a free name for the widget in", into);
}

} // namespace QuorlaWidgetPackage
