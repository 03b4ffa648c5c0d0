#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using tarsik::platform::PrivateRuntimeDirectory;
using tarsik::platform::TInstanceLock;
using tarsik::platform::TInstanceLockResult;
using tarsik::test::TTempDir;

namespace {

// Points the lock at folders of the test's own, and puts the environment back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest()
        : runtime_(Private(dirs_.Path() / "runtime")),
          xdg_("XDG_RUNTIME_DIR", runtime_.string()),
          tmp_("TMPDIR", (dirs_.Path() / "tmp").string()) {
        fs::create_directory(dirs_.Path() / "tmp");
    }

    static fs::path Private(const fs::path& dir) {
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        return dir;
    }

    // A child process that tries the lock and reports the outcome as its exit code.
    static TInstanceLockResult ResultInChild(const std::string& name) {
        const pid_t child = ::fork();
        if (child == 0) {
            const TInstanceLock lock(name);
            ::_exit(static_cast<int>(lock.Result()));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return static_cast<TInstanceLockResult>(WEXITSTATUS(status));
    }

    TTempDir dirs_;
    fs::path runtime_;
    ScopedEnv xdg_;
    ScopedEnv tmp_;
};

TEST_F(SingleInstanceTest, SecondLockFailsInThisAndAnotherProcessUntilReleased) {
    {
        const TInstanceLock first("Tarsik");
        ASSERT_EQ(first.Result(), TInstanceLockResult::Acquired);
        EXPECT_TRUE(fs::exists(runtime_ / "Tarsik"));
        EXPECT_EQ(TInstanceLock("Tarsik").Result(), TInstanceLockResult::AlreadyHeld);
        EXPECT_EQ(ResultInChild("Tarsik"), TInstanceLockResult::AlreadyHeld);
        EXPECT_EQ(TInstanceLock("Other").Result(), TInstanceLockResult::Acquired);
    }
    EXPECT_EQ(ResultInChild("Tarsik"), TInstanceLockResult::Acquired);
}

TEST_F(SingleInstanceTest, HolderThatDiesLeavesNoStaleLock) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const TInstanceLock lock("Tarsik");
        const char held = lock.Result() == TInstanceLockResult::Acquired ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(held, 'y');
    EXPECT_EQ(TInstanceLock("Tarsik").Result(), TInstanceLockResult::AlreadyHeld);

    ::kill(holder, SIGKILL);  // no chance to clean up
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(TInstanceLock("Tarsik").Result(), TInstanceLockResult::Acquired);
}

TEST_F(SingleInstanceTest, RuntimeFolderMustBeTheUsersOwn) {
    EXPECT_EQ(PrivateRuntimeDirectory(), runtime_);

    // A runtime folder others can enter is passed over for a private one made under TMPDIR.
    fs::permissions(runtime_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path own = dirs_.Path() / "tmp" / ("tarsik-" + std::to_string(::geteuid()));
    EXPECT_EQ(PrivateRuntimeDirectory(), own);
    struct stat info {};
    ASSERT_EQ(::stat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A fallback folder that is open to others, or a link, is not used, and the lock is not made.
    fs::permissions(own, fs::perms::all);
    EXPECT_EQ(PrivateRuntimeDirectory(), std::nullopt);
    EXPECT_EQ(TInstanceLock("Tarsik").Result(), TInstanceLockResult::Unavailable);
    fs::remove(own);
    fs::create_directory_symlink(Private(dirs_.Path() / "elsewhere"), own);
    EXPECT_EQ(PrivateRuntimeDirectory(), std::nullopt);
}

// The hand-over socket sits beside the lock, in the same private folder, or nowhere.
TEST_F(SingleInstanceTest, ChannelLivesInThePrivateFolder) {
    EXPECT_EQ(tarsik::platform::InstanceChannelName("Tarsik"),
              (runtime_ / "Tarsik.socket").string());
    fs::permissions(runtime_, fs::perms::all);
    fs::permissions(dirs_.Path() / "tmp", fs::perms::all);
    fs::create_directory(dirs_.Path() / "tmp" / ("tarsik-" + std::to_string(::geteuid())));
    fs::permissions(dirs_.Path() / "tmp" / ("tarsik-" + std::to_string(::geteuid())),
                    fs::perms::all);
    EXPECT_EQ(tarsik::platform::InstanceChannelName("Tarsik"), std::nullopt);
}

// A socket's path has a fixed room; a longer one is no channel, rather than a cut one.
TEST_F(SingleInstanceTest, ChannelPathTooLongForASocketIsRefused) {
    const fs::path deep = Private(dirs_.Path() / std::string(120, 'd'));
    const ScopedEnv xdg("XDG_RUNTIME_DIR", deep.string());
    EXPECT_EQ(tarsik::platform::InstanceChannelName("Tarsik"), std::nullopt);
}

TEST_F(SingleInstanceTest, LockFileThatIsALinkIsNotFollowed) {
    const fs::path target = dirs_.Path() / "target";
    fs::create_symlink(target, runtime_ / "Tarsik");
    EXPECT_EQ(TInstanceLock("Tarsik").Result(), TInstanceLockResult::Unavailable);
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
