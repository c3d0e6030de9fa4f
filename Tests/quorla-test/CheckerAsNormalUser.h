// Runs of the built quorla-test as a normal user (as root: the user
// "nobody") inside a RenderRun scratch world, from a copy of the program
// inside that world, so that it works wherever the build folder lies.
#pragma once

#include "NormalUser.h"
#include "RenderRun.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace RenderTests {

// The scratch world `home`'s parent is made reachable by the normal user,
// HOME, TMPDIR and the working folder are given to it, and the program runs
// with no display, no runtime folder and the entries of `env` added.
inline TestSupport::RunResult runCheckerAsNormalUser(const fs::path& home, const fs::path& tmp,
                                                     const fs::path& cwd,
                                                     const std::vector<std::string>& args,
                                                     std::map<std::string, std::string> env = {}) {
    const fs::path world = home.parent_path();
    fs::permissions(world, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const fs::path program = world / "bin" / "quorla-test";
    if (!fs::exists(program)) {
        fs::create_directories(program.parent_path());
        fs::copy_file(QUORLA_TEST_BIN, program);
        fs::permissions(program.parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    }
    for (const auto& dir : {home, tmp, cwd})
        TestSupport::handToNormalUser(dir);
    env.insert({"HOME", home.string()});
    env.insert({"TMPDIR", tmp.string()});
    env.insert({"XDG_RUNTIME_DIR", ""});
    env.insert({"DISPLAY", ""});
    env.insert({"WAYLAND_DISPLAY", ""});
    return TestSupport::runAsNormalUser(program.string(), args, cwd, env);
}

} // namespace RenderTests
