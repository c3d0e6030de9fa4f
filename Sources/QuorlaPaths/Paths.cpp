/*
 * Resolves the home and temporary directories from the environment, falling back to the password
 * database or fixed paths. It also turns a user's path text into an absolute folder path:
 * absolutePath runs expandTilde, which uses homeDirectory or passwordHome, and then
 * normalFolderPath.
 */
#include "Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace QuorlaPaths {

namespace {

// An unset variable and one set to "" both give an empty string, so callers fall back the same way
// for either.
std::string nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Looks a user up in the password database; empty name means the current user.
std::string passwordHome(const std::string& user) {
    // sysconf returns -1 when the system sets no limit; a 16384-byte buffer is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = user.empty() ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                          : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // A failed lookup, an unknown user and an entry without a home all give an empty string, which
    // callers read as not found.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr)
        return {};
    return found->pw_dir;
}

} // namespace

fs::path homeDirectory() {
    if (std::string home = nonEmptyEnv("HOME"); !home.empty())
        return fs::path(home);
    if (std::string home = passwordHome(""); !home.empty())
        return fs::path(home);
    return fs::path("/");
}

fs::path temporaryDirectory() {
    std::string tmp = nonEmptyEnv("TMPDIR");
    return fs::path(tmp.empty() ? "/tmp" : tmp);
}

fs::path defaultWidgets() {
    return homeDirectory() / "Library/Application Support" / "Quorla/widgets";
}

std::string expandTilde(const std::string& text) {
    if (text.empty() || text[0] != '~')
        return text;
    // For "~bob/docs" the user is "bob" and rest is "/docs"; for "~" both are empty, and for "~/x"
    // the user is empty and rest is "/x".
    size_t slash = text.find('/');
    std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : text.substr(slash);
    // A bare "~" goes through homeDirectory, so $HOME wins; "~name" consults only the password
    // database.
    std::string home = user.empty() ? homeDirectory().string() : passwordHome(user);
    if (home.empty())
        return text;
    // "~/x" on a home of "/" must not give "//x".
    if (!rest.empty() && home.size() > 1 && home.back() == '/')
        home.pop_back();
    if (!rest.empty() && home == "/")
        return rest;
    return home + rest;
}

fs::path absolutePath(const std::string& text) {
    return normalFolderPath(expandTilde(text));
}

fs::path normalFolderPath(const fs::path& input) {
    // Empty input stands for the current directory; otherwise "a/./b/" taken from "/w" becomes
    // "/w/a/b/", and the step below makes it "/w/a/b".
    fs::path path = input.empty() ? fs::current_path() : fs::absolute(input).lexically_normal();
    // lexically_normal keeps a trailing separator ("a/b/"); drop it so the
    // last component names the folder itself.
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

} // namespace QuorlaPaths
