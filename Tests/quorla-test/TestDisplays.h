// Display servers a test starts for itself, standing in for a desktop
// session the checker finds already running: an X server (Xvfb) and a
// headless Wayland compositor (weston). Each is stopped when its object goes.
#pragma once

#include "NormalUser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace TestDisplays {

// Whether `program` is on the PATH.
inline bool installed(const std::string& program) {
    return TestSupport::runProgram("/bin/sh", {"-c", "command -v " + program + " >/dev/null"}, "/",
                                   {})
               .status == 0;
}

// A program started in the background with its output discarded (and, when
// `extraFd` is given, that descriptor as its descriptor 3), ended with
// SIGTERM when the object goes, or when the test program dies (through
// setpriv, which `argv` may already start with).
class Background {
  public:
    Background(std::vector<std::string> argv, const std::vector<std::string>& env,
               int extraFd = -1) {
        if (access("/usr/bin/setpriv", X_OK) == 0) {
            if (argv.front() != "setpriv")
                argv.insert(argv.begin(), {"setpriv", "--"});
            argv.insert(argv.begin() + 1, {"--pdeathsig", "TERM"});
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (extraFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
        std::vector<std::string> args = argv, envs = env;
        std::vector<char*> argp, envp;
        for (auto& a : args)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        for (auto& e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = 0;
};

inline std::vector<std::string> baseEnvironment() {
    return {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
}

// An X server on a free display number, open to every local client.
// `unixSocket` false leaves out the socket file in /tmp/.X11-unix: then only
// clients in this network namespace reach it (through the abstract socket).
// The server stays up as clients come and go: by default Xvfb resets when
// its last client leaves, and refuses the next one while it does.
class XServer {
  public:
    explicit XServer(bool unixSocket = true) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> argv{"Xvfb", "-displayfd", "3",       "-ac", "-nolisten",
                                      "tcp",  "-noreset",   "-screen", "0",   "1280x1024x24"};
        if (!unixSocket)
            argv.insert(argv.end(), {"-nolisten", "unix"});
        // The server writes its display number on its descriptor 3.
        server_.emplace(argv, baseEnvironment(), fds[1]);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }

  private:
    std::optional<Background> server_;
    std::string display_;
};

// A headless weston with its socket `name` in `runtimeDir`, which it makes
// (mode 0700, owned by the user it runs as): root, or the normal user.
// `options` go to weston after its own (such as "--scale=2" for an output
// at scale 2).
class WaylandCompositor {
  public:
    WaylandCompositor(const std::filesystem::path& runtimeDir, const std::string& name,
                      bool asNormalUser, const std::vector<std::string>& options = {})
        : socket_(runtimeDir / name) {
        std::filesystem::create_directories(runtimeDir);
        chmod(runtimeDir.c_str(), 0700);
        if (asNormalUser)
            TestSupport::handToNormalUser(runtimeDir);
        std::vector<std::string> argv{"weston",           "--backend=headless-backend.so",
                                      "--socket=" + name, "--no-config",
                                      "--idle-time=0",    "--width=1280",
                                      "--height=1024"};
        argv.insert(argv.end(), options.begin(), options.end());
        if (asNormalUser && geteuid() == 0)
            argv.insert(argv.begin(),
                        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        auto env = baseEnvironment();
        env.push_back("XDG_RUNTIME_DIR=" + runtimeDir.string());
        env.push_back("HOME=" + runtimeDir.string());
        compositor_.emplace(argv, env);
        for (int i = 0; i < 100 && !ready(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bool ready() const {
        struct stat status {};
        return stat(socket_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
    }

  private:
    std::filesystem::path socket_;
    std::optional<Background> compositor_;
};

} // namespace TestDisplays
