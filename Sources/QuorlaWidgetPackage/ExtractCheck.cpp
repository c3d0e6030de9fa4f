#include "ExtractCheck.h"
#include "WidgetPackage.h"

#include <sys/stat.h>

#include <map>
#include <utility>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

namespace {

bool isInside(const fs::path& path, const fs::path& root) {
    auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end();
}

[[noreturn]] void refuse(const fs::path& entry, const fs::path& folder, const std::string& why) {
    fs::path shown = folder.filename() / entry.lexically_relative(folder);
    throw PackageError::extractFailed(shown.string() + ": " + why);
}

void checkLink(const fs::path& link, const fs::path& folder, const fs::path& realFolder) {
    fs::path target = fs::read_symlink(link);
    if (target.is_absolute())
        refuse(link, folder, "symbolic link to " + target.string() + " leads outside the widget");
    // Resolve from where the link stands, through any links on the way.
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(link.parent_path() / target, ec);
    if (ec)
        refuse(link, folder, "symbolic link to " + target.string() + " cannot be resolved");
    if (!isInside(resolved, realFolder))
        refuse(link, folder, "symbolic link to " + target.string() + " leads outside the widget");
}

} // namespace

void checkExtractedFolder(const fs::path& folder) {
    fs::path realFolder = fs::canonical(folder);
    // For each inode with several names: how many of them lie in the folder.
    std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, fs::path>> linked;
    std::map<std::pair<dev_t, ino_t>, nlink_t> namesInside;

    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& entry = it->path();
        struct stat info {};
        if (lstat(entry.c_str(), &info) != 0)
            refuse(entry, folder, "cannot be inspected");
        if (S_ISLNK(info.st_mode)) {
            checkLink(entry, folder, realFolder);
        } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISFIFO(info.st_mode) ||
                   S_ISSOCK(info.st_mode)) {
            refuse(entry, folder, "devices, FIFOs and sockets are not allowed in a widget");
        } else if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
            auto key = std::make_pair(info.st_dev, info.st_ino);
            linked.emplace(key, std::make_pair(info.st_nlink, entry));
            ++namesInside[key];
        }
        if (!S_ISLNK(info.st_mode) && (info.st_mode & (S_ISUID | S_ISGID)))
            fs::permissions(entry, fs::perms::set_uid | fs::perms::set_gid,
                            fs::perm_options::remove);
    }
    for (const auto& [key, link] : linked) {
        if (namesInside[key] < link.first)
            refuse(link.second, folder, "hard link to a file outside the widget");
    }
}

} // namespace QuorlaWidgetPackage
