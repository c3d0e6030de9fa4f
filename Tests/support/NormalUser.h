// Running a built program as a user without privileges: as root, through
// setpriv as the unused account 65534 ("nobody"); as anybody else, as that
// user. Files the program must reach are handed to that account first.
#pragma once

#include "RunProgram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

inline constexpr uid_t normalUser = 65534;

// Gives `path` and everything below it that root owns to the normal user
// (as root only); what a test gave to another account stays with it.
inline void handToNormalUser(const std::filesystem::path& path) {
    if (geteuid() != 0)
        return;
    auto give = [](const std::filesystem::path& entry) {
        struct stat info {};
        if (lstat(entry.c_str(), &info) == 0 && info.st_uid != 0)
            return;
        if (lchown(entry.c_str(), normalUser, normalUser) != 0)
            throw std::runtime_error("cannot chown " + entry.string());
    };
    give(path);
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path)))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            give(entry.path());
}

// `program` where the normal user can run it. As root, a copy in a folder
// of its own under the temporary directory (made once per test program):
// the checkout may live in a private folder, as root's home is, that the
// normal user cannot pass through.
inline std::string reachableByNormalUser(const std::string& program) {
    if (geteuid() != 0)
        return program;
    // In /tmp, which everybody may pass through, whatever TMPDIR a test set.
    static ScratchDir copies("/tmp");
    namespace fs = std::filesystem;
    fs::permissions(copies.path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    const fs::path copy = copies.path() / fs::path(program).filename();
    if (!fs::exists(copy)) {
        fs::copy_file(program, copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    return copy.string();
}

// Runs `program` as runProgram does, as a normal user, with at most
// `maxFiles` open descriptors when that is not 0.
inline RunResult runAsNormalUser(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd,
                                 const std::map<std::string, std::string>& env,
                                 unsigned maxFiles = 0) {
    std::vector<std::string> line;
    if (geteuid() == 0)
        line = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    if (maxFiles > 0) {
        std::string limit = std::to_string(maxFiles);
        line.insert(line.end(), {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, "--"});
    }
    line.push_back(reachableByNormalUser(program));
    line.insert(line.end(), args.begin(), args.end());
    std::string first = geteuid() == 0 ? "/usr/bin/setpriv" : line.front();
    if (geteuid() != 0)
        line.erase(line.begin());
    return runProgram(first, line, cwd, env);
}

} // namespace TestSupport
