/*
 * Tests for the QuorlaPaths helpers, run against a controlled environment. EnvGuard sets or clears
 * HOME and TMPDIR for one scope and puts the old values back. The tests check four things: home
 * and temporary folders follow the environment and fall back when it is empty or unset; tilde
 * expansion touches only a leading `~` or `~user`; and absolutePath resolves against the working
 * directory and normalises the result.
 */
#include "Paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Sets an environment variable for one test and restores it afterwards.
class EnvGuard {
  public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        // The old value is copied into old_ because the pointer getenv returns may be overwritten
        // by the setenv below.
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        // A null value means the variable is unset rather than set to an empty string.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Gives an empty string when there is no root entry, so the `~root/x` case then expects "/x".
std::string rootHome() {
    passwd* pw = getpwnam("root");
    return pw ? pw->pw_dir : "";
}

TEST(Paths, HomeAndTemporaryFollowEnvironmentWithFallbacks) {
    {
        EnvGuard home("HOME", "/some/home");
        EnvGuard tmp("TMPDIR", "/some/tmp");
        EXPECT_EQ(QuorlaPaths::homeDirectory(), "/some/home");
        EXPECT_EQ(QuorlaPaths::temporaryDirectory(), "/some/tmp");
        EXPECT_EQ(QuorlaPaths::defaultWidgets(),
                  "/some/home/Library/Application Support/Quorla/widgets");
    }
    {
        // An empty HOME counts as missing: the home folder comes from the password entry of the
        // current user. An unset TMPDIR gives "/tmp".
        EnvGuard home("HOME", "");
        EnvGuard tmp("TMPDIR", nullptr);
        passwd* pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(QuorlaPaths::homeDirectory(), pw->pw_dir);
        EXPECT_EQ(QuorlaPaths::temporaryDirectory(), "/tmp");
    }
}

TEST(Paths, ExpandTilde) {
    EnvGuard home("HOME", "/h/me");
    struct Case {
        std::string in, out;
    } cases[] = {
        {"~", "/h/me"},
        {"~/a/b", "/h/me/a/b"},
        {"a/~/b", "a/~/b"},
        {"plain", "plain"},
        {"", ""},
        {"~no-such-user-qq/x", "~no-such-user-qq/x"},
        {"~root/x", rootHome() + "/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuorlaPaths::expandTilde(c.in), c.out) << c.in;
}

// Trailing slashes and "." are dropped, ".." is folded away, relative paths are joined to the
// working directory, and a leading `~` is expanded first. For example, "/abs/x/../clock//" becomes
// "/abs/clock", while "/" stays "/".
TEST(Paths, AbsolutePathNamesTheFolderItself) {
    EnvGuard home("HOME", "/h/me");
    std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"./clock/", cwd + "/clock"},   {"clock/.", cwd + "/clock"},
        {"/abs/clock", "/abs/clock"},   {"/abs/x/../clock//", "/abs/clock"},
        {"~/w/clock", "/h/me/w/clock"}, {"/", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuorlaPaths::absolutePath(c.in).string(), c.out) << c.in;
    }
}

} // namespace
