/*
 * Checks and tightens an extracted widget folder before it is installed. checkExtractedFolder
 * fixes the top folder's mode, then walkTree drives a Checker over the entries: it rewrites modes
 * of regular files and folders, refuses devices, FIFOs and sockets, and records each symbolic link
 * with its target and each regular file that has more than one name. Only after the walk, once
 * modes are set everywhere, are the recorded links judged. whereLinkLeads resolves each symbolic
 * link name by name against a descriptor of the folder, and a hard link is refused when fewer of
 * its names were met inside than the inode counts.
 */
#include "ExtractCheck.h"
#include "Errors.h"
#include "ModeChange.h"
#include "TreeWalk.h"
#include "WidgetPackage.h"

#include "Errors.h"
#include "TreeWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <utility>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

using QuorlaSystem::changeModeNoFollow;

using QuorlaSystem::FolderCursor;
using QuorlaSystem::throwErrno;
using QuorlaSystem::TreeVisitor;
using QuorlaSystem::WalkEntry;
using QuorlaSystem::walkTree;

namespace {

// The mode an extracted entry gets, the same for root and normal users.
mode_t safeMode(const struct stat& info) {
    // Folders get owner read, write and search, and files owner read and write. For example a file
    // with mode 04775 becomes 0755: setuid and group write go, and the executable bits stay. A
    // folder with mode 0500 becomes 0700.
    mode_t owner = S_ISDIR(info.st_mode) ? S_IRWXU : S_IRUSR | S_IWUSR;
    return (info.st_mode | owner) & 07777 & ~(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH);
}

// The message joins the folder's last name with the entry's relative path, so it reads like
// "clock/img/a: why".
[[noreturn]] void refuse(const fs::path& folder, const std::string& path, const std::string& why) {
    throw PackageError::extractFailed((folder.filename() / path).string() + ": " + why);
}

// Empty pieces, such as the one a trailing slash yields, are dropped; "." and ".." stay for
// whereLinkLeads to interpret.
std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    for (const fs::path& part : fs::path(path))
        if (!part.empty())
            parts.push_back(part.string());
    return parts;
}

// Parts are joined by single slashes; no parts give the empty string, which is never looked up
// because only a non-empty vector is joined.
std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "/") + part;
    return path;
}

} // namespace

LinkEnd whereLinkLeads(int rootFd, const std::string& path, const std::string& target) {
    if (target.starts_with("/"))
        return LinkEnd::outside;
    std::deque<std::string> todo = components(target);
    std::deque<std::string> where = components(path);
    std::vector<std::string> at(where.begin(), where.end());
    // The link's own name is dropped, so resolution starts in the folder that holds it.
    at.pop_back(); // from the folder that holds the link
    int linksFollowed = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return LinkEnd::outside;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        // Every name before this one is a folder or missing, never a link,
        // so the system resolves this path exactly as written.
        std::string here = joined(at);
        struct stat info {};
        if (fstatat(rootFd, here.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                continue; // leads nowhere yet; the rest is judged by its names
            // Any other failure, such as permission denied, gives unresolvable rather than a
            // guess.
            return LinkEnd::unresolvable;
        }
        if (!S_ISLNK(info.st_mode))
            continue;
        // The count covers the whole resolution, so a cycle such as a→b→a ends here.
        if (++linksFollowed > 40)
            return LinkEnd::unresolvable;
        // The buffer is one byte larger than the size lstat reported; a result that fills it means
        // the link changed in between.
        std::string next(static_cast<std::size_t>(info.st_size) + 1, '\0');
        ssize_t length = readlinkat(rootFd, here.c_str(), next.data(), next.size());
        if (length < 0 || static_cast<std::size_t>(length) >= next.size())
            return LinkEnd::unresolvable;
        next.resize(static_cast<std::size_t>(length));
        if (next.starts_with("/"))
            return LinkEnd::outside;
        // The link's name leaves `at` and its target's names are followed next, from the link's
        // own folder.
        at.pop_back();
        std::deque<std::string> more = components(next);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return LinkEnd::inside;
}

namespace {

// Visitor for walkTree: enter fixes and records each entry, and what it collects is judged
// afterwards by checkLinks and checkHardLinks.
class Checker : public TreeVisitor {
  public:
    explicit Checker(fs::path folder) : folder_(std::move(folder)) {}

    bool enter(const WalkEntry& entry) override {
        const mode_t mode = entry.info.st_mode;
        if (S_ISLNK(mode)) {
            std::string target(static_cast<std::size_t>(entry.info.st_size) + 1, '\0');
            ssize_t length =
                readlinkat(entry.parentFd, entry.name.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size())
                refuse(folder_, entry.path, "symbolic link cannot be read");
            target.resize(static_cast<std::size_t>(length));
            links_.emplace_back(entry.path, std::move(target));
            // Links are neither descended into nor given a new mode.
            return false;
        }
        if (!S_ISREG(mode) && !S_ISDIR(mode))
            refuse(folder_, entry.path, "devices, FIFOs and sockets are not allowed in a widget");
        // The mode is changed only when it differs, through the parent's descriptor and without
        // following a link.
        if (safeMode(entry.info) != (mode & 07777)) {
            if (int error =
                    changeModeNoFollow(entry.parentFd, entry.name.c_str(), safeMode(entry.info))) {
                errno = error;
                throwErrno("cannot change the mode of", folder_ / entry.path);
            }
        }
        if (S_ISREG(mode) && entry.info.st_nlink > 1) {
            auto key = std::make_pair(entry.info.st_dev, entry.info.st_ino);
            // emplace keeps the first path met for the inode together with its link count; later
            // names only raise namesInside_.
            linked_.emplace(key, std::make_pair(entry.info.st_nlink, entry.path));
            ++namesInside_[key];
        }
        // Returning true only for folders makes the walk descend into them alone.
        return S_ISDIR(mode);
    }

    // Any entry the walk cannot inspect aborts the whole check with that error.
    void failed(const std::string& path, int error) override {
        errno = error;
        throwErrno("cannot inspect", folder_ / path);
    }

    void checkLinks(int rootFd) const {
        for (const auto& [path, target] : links_) {
            LinkEnd end = whereLinkLeads(rootFd, path, target);
            if (end == LinkEnd::outside)
                refuse(folder_, path, "symbolic link to " + target + " leads outside the widget");
            if (end == LinkEnd::unresolvable)
                refuse(folder_, path, "symbolic link to " + target + " cannot be resolved");
        }
    }

    // For example, an inode with st_nlink 3 met twice in the folder gives 2 < 3 and is refused.
    void checkHardLinks() {
        for (const auto& [key, link] : linked_)
            if (namesInside_[key] < link.first)
                refuse(folder_, link.second, "hard link to a file outside the widget");
    }

  private:
    fs::path folder_;
    std::vector<std::pair<std::string, std::string>> links_; // path, target
    // For each inode with several names: how many of them lie in the folder.
    std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, std::string>> linked_;
    std::map<std::pair<dev_t, ino_t>, nlink_t> namesInside_;
};

} // namespace

void checkExtractedFolder(const fs::path& folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0)
        throwErrno("cannot inspect", folder);
    // The folder itself is examined with lstat and gets the same safe mode as its entries.
    if (safeMode(info) != (info.st_mode & 07777)) {
        if (int error = changeModeNoFollow(AT_FDCWD, folder.c_str(), safeMode(info))) {
            errno = error;
            throwErrno("cannot change the mode of", folder);
        }
    }
    // Modes first, everywhere: only then can every link be followed.
    Checker checker(folder);
    // The walk fixes modes and collects links; only then is the folder opened to resolve symbolic
    // links, and hard links are checked last.
    walkTree(folder, checker);
    FolderCursor root(folder);
    checker.checkLinks(root.fd());
    checker.checkHardLinks();
}

} // namespace QuorlaWidgetPackage
