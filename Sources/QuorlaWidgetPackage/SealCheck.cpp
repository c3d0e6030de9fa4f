/*
 * Checks a widget before it is sealed, so that its symbolic links and its size are ones an unseal
 * accepts. checkManifestLink looks only at the original folder's widget.json. checkStagedWidget
 * walks the staging copy once with StagedCounter, which tallies entries and bytes and records
 * every link with its target. It then tests the tally against default UnpackLimits, and each
 * recorded link with whereLinkLeads relative to the staging root. Errors name paths under the
 * original widget, not under the staging copy.
 */
#include "SealCheck.h"
#include "Errors.h"
#include "ExtractCheck.h"
#include "TreeWalk.h"
#include "UnpackBounds.h"
#include "WidgetPackage.h"

#include <unistd.h>

#include <climits>

#include <set>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

using QuorlaSystem::FolderCursor;
using QuorlaSystem::throwErrno;
using QuorlaSystem::TreeVisitor;
using QuorlaSystem::WalkEntry;
using QuorlaSystem::walkTree;

namespace {

std::string linkTarget(int folderFd, const std::string& name, const fs::path& shownAs) {
    std::string target(PATH_MAX + 1, '\0');
    ssize_t length = readlinkat(folderFd, name.c_str(), target.data(), target.size());
    if (length < 0)
        throwErrno("cannot read the link", shownAs);
    // readlinkat writes no terminating NUL; cutting the string to the returned length drops the
    // unused zero bytes.
    target.resize(static_cast<std::size_t>(length));
    return target;
}

[[noreturn]] void refuseLink(const fs::path& link, const std::string& target, LinkEnd end) {
    throw PackageError::archiveFailed(
        link.string() + ": symbolic link to " + target +
        (end == LinkEnd::outside ? " leads outside the widget" : " cannot be resolved") +
        "; no recipient could unseal it");
}

class StagedCounter : public TreeVisitor {
  public:
    explicit StagedCounter(fs::path widget) : widget_(std::move(widget)) {}

    // Returns true only for folders, so the walk descends into folders and never through a link;
    // every entry, links included, adds one to the count.
    bool enter(const WalkEntry& entry) override {
        tally.entries += 1;
        if (S_ISLNK(entry.info.st_mode))
            links.emplace_back(entry.path,
                               linkTarget(entry.parentFd, entry.name, widget_ / entry.path));
        // A file with several names travels once.
        if (S_ISREG(entry.info.st_mode) &&
            (entry.info.st_nlink == 1 ||
             seen_.emplace(entry.info.st_dev, entry.info.st_ino).second))
            tally.bytes += static_cast<std::uint64_t>(entry.info.st_size);
        return S_ISDIR(entry.info.st_mode);
    }

    void failed(const std::string& path, int error) override {
        // throwErrno reports errno, so the walk's error number is placed there first.
        errno = error;
        throwErrno("cannot inspect", widget_ / path);
    }

    UnpackTally tally{1, 0, 0}; // the widget's own folder is an entry too
    std::vector<std::pair<std::string, std::string>> links; // path, target

  private:
    fs::path widget_;
    // Device and inode pairs of multiply linked regular files already counted.
    std::set<std::pair<dev_t, ino_t>> seen_;
};

} // namespace

// Returns quietly when widget.json is missing, cannot be examined, or is not a link; a link's
// target is resolved relative to the widget's own folder.
void checkManifestLink(const fs::path& widget) {
    struct stat info {};
    if (lstat((widget / "widget.json").c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return;
    FolderCursor root(widget);
    std::string target = linkTarget(root.fd(), "widget.json", widget / "widget.json");
    LinkEnd end = whereLinkLeads(root.fd(), "widget.json", target);
    if (end != LinkEnd::inside)
        refuseLink(widget / "widget.json", target, end);
}

void checkStagedWidget(const fs::path& widget, const fs::path& staged) {
    StagedCounter counter(widget);
    walkTree(staged, counter);
    // Limits are tested before links, so an oversized widget is refused for its size even when it
    // also holds a bad link.
    if (auto why = exceededLimit(counter.tally, UnpackLimits{}))
        throw PackageError::archiveFailed(widget.string() + ": " + *why);
    FolderCursor root(staged);
    // Paths are relative to the staging root, so the same relative path names the entry under
    // `widget` in the error.
    for (const auto& [path, target] : counter.links) {
        LinkEnd end = whereLinkLeads(root.fd(), path, target);
        if (end != LinkEnd::inside)
            refuseLink(widget / path, target, end);
    }
}

} // namespace QuorlaWidgetPackage
