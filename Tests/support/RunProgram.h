// Test support: run a built program the way a user does, with an isolated
// HOME and TMPDIR, and capture its exit status and both output streams.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport {

// A fresh directory under the system temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
  public:
    ScratchDir() : ScratchDir(std::filesystem::temp_directory_path()) {}
    explicit ScratchDir(const std::filesystem::path& base) {
        std::string pattern = (base / "quorla-tests-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = std::filesystem::canonical(pattern);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1; // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// How a test starts a program: standard input reads /dev/null, standard
// output and error go to the named files, and the stop signals act as
// usual (a shell may have set SIGINT to ignored for background jobs).
struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    // Set over the test's own environment (an empty value removes the
    // variable); with `wholeEnvironment`, the program gets only these.
    std::map<std::string, std::string> env;
    bool wholeEnvironment = false;
    std::filesystem::path out = "/dev/null";
    std::filesystem::path err = "/dev/null";
};

// Starts the program and returns its process id.
inline pid_t launch(const Launch& how) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e && !how.wholeEnvironment; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : how.env) {
        if (value.empty())
            merged.erase(key);
        else
            merged[key] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : merged)
        envStrings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{how.program};
    argStrings.insert(argStrings.end(), how.args.begin(), how.args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, how.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, how.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!how.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, how.cwd.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, how.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error("cannot start " + how.program);
    return pid;
}

// Waits for a launched program; its exit status, or 128 + the signal number.
inline int waitFor(pid_t pid) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs `program` with `args` in `cwd` to its end. The environment is the
// test's own with the entries of `env` set (an empty value removes the
// variable).
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd,
                            const std::map<std::string, std::string>& env) {
    ScratchDir capture;
    Launch how{program, args, cwd, env};
    how.out = capture.path() / "stdout";
    how.err = capture.path() / "stderr";
    RunResult result;
    result.status = waitFor(launch(how));
    result.out = readFile(how.out);
    result.err = readFile(how.err);
    return result;
}

// Names of the entries directly inside `dir`, sorted.
inline std::vector<std::string> listNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace TestSupport
