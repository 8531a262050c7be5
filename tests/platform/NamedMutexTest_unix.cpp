/*
 * Checks TNamedMutex on Unix through real lock files and real processes. Each test runs with its
 * environment pointed at a new temp folder, so the expected path of a lock file can be worked out
 * from FTemp. Within one process, several objects of the same name stand in for competing owners.
 * Where ownership must end with a process, TChild forks a holder and steers it over two pipes. The
 * later cases leave locking aside and check which folders, links and names Create accepts.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/NamedMutex.h"

namespace fs = std::filesystem;
using platform::TNamedMutex;
using platform::TWaitResult;

namespace {

// Every case gets a temp folder of its own as TMPDIR and XDG_STATE_HOME and no
// XDG_RUNTIME_DIR, so cases that run in parallel never share a lock file and the
// private folder is made afresh.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      // Only variables that were set are saved, so one that was missing before the test is missing
      // again after TearDown.
      if (const char* value = std::getenv(name)) FSaved.emplace_back(name, value);
    }
    // temp_directory_path reads TMPDIR, so the folder must be made before TMPDIR is pointed into
    // it below.
    std::string pattern = (fs::temp_directory_path() / "zmutex-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so FTemp may be taken from pattern only
    // after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FTemp = pattern;
    ::setenv("TMPDIR", FTemp.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (FTemp / "state").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  void TearDown() override {
    // Clearing all four first removes what a test set itself, such as HOME; then the saved values
    // go back.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : FSaved) ::setenv(name.c_str(), value.c_str(), 1);
    std::error_code ec;
    fs::remove_all(FTemp, ec);
  }

  // The place expected when no usable XDG_RUNTIME_DIR exists. It holds only while XDG_STATE_HOME
  // still has the value from SetUp.
  fs::path PrivateFolder() const { return FTemp / "state" / "zephyrion-mutexes"; }

  static constexpr const char* kVariables[] = {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "TMPDIR",
                                               "HOME"};
  fs::path FTemp;
  std::vector<std::pair<std::string, std::string>> FSaved;
};

// A child that takes the mutex, reports through a pipe, then waits for the parent's word:
// 'r' releases and exits, 'x' exits without releasing.
struct TChild {
  pid_t Pid = -1;
  int ToChild = -1;
  int FromChild = -1;

  // Returns true only after the child has reported 'y', so the mutex is already held elsewhere
  // when the caller goes on. An 'n', or a child that ends before it reports, gives false.
  bool Start(const std::string& name) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return false;
    Pid = ::fork();
    if (Pid < 0) return false;
    // Each side closes the pipe ends it doesn't use. If the child kept its own copy of down[1],
    // its read below would never see end of file when the parent dies.
    if (Pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      auto mutex = TNamedMutex::Create(name);
      // A null mutex, a timeout and an abandoned wait all report 'n'; the child must be a plain
      // first owner.
      const char taken = mutex && mutex->Wait(1000) == TWaitResult::WaitObject0 ? 'y' : 'n';
      // The child leaves through _exit, which runs no destructors. That makes 'x' a real ending
      // without release, and keeps the forked copy of the test runner from carrying on.
      if (::write(up[1], &taken, 1) != 1) ::_exit(2);
      char order = 0;
      if (::read(down[0], &order, 1) != 1) ::_exit(3);
      if (order == 'r') mutex->Release();
      ::_exit(0);  // 'x': the lock goes with the process, the marker stays
    }
    ::close(down[0]);
    ::close(up[1]);
    ToChild = down[1];
    FromChild = up[0];
    char taken = 0;
    return ::read(FromChild, &taken, 1) == 1 && taken == 'y';
  }

  // Blocks until the child is reaped, so a caller may test the mutex with Wait(0) straight
  // afterwards. The results are combined only at the end, so a failed write doesn't skip the
  // waitpid. Exit codes 2 and 3 of the child give false.
  bool Finish(char order) {
    const bool sent = ::write(ToChild, &order, 1) == 1;
    int status = 0;
    const bool reaped = ::waitpid(Pid, &status, 0) == Pid;
    ::close(ToChild);
    ::close(FromChild);
    return sent && reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

// Ownership belongs to the object, not to the process: the second object is shut out although the
// same thread asks.
TEST_F(NamedMutexTest, twoObjectsOfOneProcessExcludeEachOther) {
  auto first = TNamedMutex::Create("RadiodeskBaseMutex");
  auto second = TNamedMutex::Create("RadiodeskBaseMutex");
  ASSERT_TRUE(first && second);

  EXPECT_EQ(first->Wait(0), TWaitResult::WaitObject0);
  EXPECT_EQ(second->Wait(0), TWaitResult::WaitTimeout);
  EXPECT_EQ(second->Wait(30), TWaitResult::WaitTimeout);
  EXPECT_FALSE(second->Release()) << "a waiter that timed out owns nothing";

  EXPECT_TRUE(first->Release());
  EXPECT_EQ(second->Wait(0), TWaitResult::WaitObject0);
  EXPECT_EQ(first->Wait(0), TWaitResult::WaitTimeout);
  EXPECT_TRUE(second->Release());
  EXPECT_FALSE(second->Release()) << "released twice";
}

TEST_F(NamedMutexTest, mutexesOfDifferentNamesAreIndependent) {
  auto base = TNamedMutex::Create("RadiodeskBaseMutex");
  auto change = TNamedMutex::Create("RadiodeskDevChangeMutex");
  ASSERT_TRUE(base && change);
  EXPECT_EQ(base->Wait(0), TWaitResult::WaitObject0);
  EXPECT_EQ(change->Wait(0), TWaitResult::WaitObject0);
}

// Two waits and one release leave a count of one, so the other object still times out; the second
// release brings it to zero.
TEST_F(NamedMutexTest, nestedWaitOfTheOwnerNeedsAsManyReleases) {
  auto owner = TNamedMutex::Create("RadiodeskDevChangeMutex");
  auto other = TNamedMutex::Create("RadiodeskDevChangeMutex");
  ASSERT_TRUE(owner && other);
  ASSERT_EQ(owner->Wait(0), TWaitResult::WaitObject0);
  EXPECT_EQ(owner->Wait(0), TWaitResult::WaitObject0);
  EXPECT_TRUE(owner->Release());
  EXPECT_EQ(other->Wait(0), TWaitResult::WaitTimeout) << "still held once";
  EXPECT_TRUE(owner->Release());
  EXPECT_EQ(other->Wait(0), TWaitResult::WaitObject0) << "a clean release is not abandonment";
}

TEST_F(NamedMutexTest, droppingAnOwnedObjectLeavesTheMutexAbandoned) {
  // The waiter is opened before the owner goes and stays open. That open handle keeps the name
  // alive, so the loss can be seen as abandonment.
  auto waiter = TNamedMutex::Create("RadiodeskBaseMutex");
  {
    auto owner = TNamedMutex::Create("RadiodeskBaseMutex");
    ASSERT_EQ(owner->Wait(0), TWaitResult::WaitObject0);
  }
  EXPECT_EQ(waiter->Wait(0), TWaitResult::WaitAbandoned);
  EXPECT_TRUE(waiter->Release()) << "an abandoned wait still hands over ownership";
  EXPECT_EQ(waiter->Wait(0), TWaitResult::WaitObject0);
}

TEST_F(NamedMutexTest, anotherProcessHoldingTheMutexBlocksUsUntilItReleases) {
  TChild child;
  ASSERT_TRUE(child.Start("RadiodeskBaseMutex"));
  auto mutex = TNamedMutex::Create("RadiodeskBaseMutex");
  ASSERT_TRUE(mutex);
  EXPECT_EQ(mutex->Wait(50), TWaitResult::WaitTimeout);
  ASSERT_TRUE(child.Finish('r'));
  EXPECT_EQ(mutex->Wait(0), TWaitResult::WaitObject0);
}

TEST_F(NamedMutexTest, ownerProcessEndingWithoutReleaseLeavesItAbandoned) {
  TChild child;
  ASSERT_TRUE(child.Start("RadiodeskBaseMutex"));
  // Opened while the child still lives, unlike in the next test, where no one else has the name
  // open and the next wait is an ordinary one.
  auto mutex = TNamedMutex::Create("RadiodeskBaseMutex");
  ASSERT_TRUE(mutex);
  EXPECT_EQ(mutex->Wait(20), TWaitResult::WaitTimeout);
  ASSERT_TRUE(child.Finish('x'));
  // The child is reaped, so its descriptors and with them its lock are gone.
  EXPECT_EQ(mutex->Wait(0), TWaitResult::WaitAbandoned);
  EXPECT_TRUE(mutex->Release());
  EXPECT_EQ(mutex->Wait(0), TWaitResult::WaitObject0);
}

TEST_F(NamedMutexTest, anOwnerThatDiedWithTheLastHandleLeavesAFreshMutex) {
  TChild child;
  ASSERT_TRUE(child.Start("RadiodeskBaseMutex"));
  ASSERT_TRUE(child.Finish('x'));
  // Nobody had the name open when the owner died, so it went with it: a start after
  // a crash is not refused as abandoned.
  auto mutex = TNamedMutex::Create("RadiodeskBaseMutex");
  ASSERT_TRUE(mutex);
  EXPECT_EQ(mutex->Wait(0), TWaitResult::WaitObject0);
}

TEST_F(NamedMutexTest, unusableNamesAreRefused) {
  // The last name is built with its length, 3, because a plain literal would end at the zero byte
  // and become the valid name "a".
  const std::string names[] = {"", "a/b", "/RadiodeskBaseMutex", ".", "..", std::string("a\0b", 3)};
  for (const std::string& name : names)
    EXPECT_EQ(TNamedMutex::Create(name), nullptr) << "name '" << name << "'";
}

TEST_F(NamedMutexTest, privateFolderIsMadeOwnerOnlyWhateverTheUmask) {
  // This umask takes the owner's write bit too: a folder asked for as 0700 would come out as 0500.
  // The exact 0700 below therefore can't come from mkdir's mode alone.
  const mode_t saved = ::umask(0277);
  auto mutex = TNamedMutex::Create("RadiodeskBaseMutex");
  ::umask(saved);
  ASSERT_TRUE(mutex);
  for (const fs::path& folder : {PrivateFolder(), PrivateFolder().parent_path()}) {
    // lstat doesn't follow links, so a link to a folder would fail the S_ISDIR check.
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  EXPECT_EQ(fs::path(mutex->Path()), PrivateFolder() / "RadiodeskBaseMutex");
  EXPECT_EQ(fs::path(platform::PrivateStateFolder()), PrivateFolder());
}

TEST_F(NamedMutexTest, withoutASessionFolderTheMutexesLiveUnderTheUsersOwnHome) {
  // A folder in the shared temporary folder, made first by another user, is no
  // longer where we look: it cannot keep the program from starting.
  const fs::path squatted = FTemp / ("zephyrion-" + std::to_string(::geteuid()));
  ASSERT_EQ(::mkdir(squatted.c_str(), 0777), 0);
  // Giving a folder to another user takes root rights on Linux, so this case must run with them.
  ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);

  auto mutex = TNamedMutex::Create("RadiodeskBaseMutex");
  ASSERT_TRUE(mutex);
  EXPECT_EQ(fs::path(mutex->Path()), PrivateFolder() / "RadiodeskBaseMutex");
  EXPECT_EQ(mutex->Wait(0), TWaitResult::WaitObject0);

  // Without XDG_STATE_HOME the state folder is ~/.local/state.
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", (FTemp / "home").c_str(), 1);
  // Only the home folder is made here; .local, state and the mutex folder are left to Create.
  ASSERT_EQ(::mkdir((FTemp / "home").c_str(), 0755), 0);
  auto inHome = TNamedMutex::Create("RadiodeskBaseMutex");
  ASSERT_TRUE(inHome);
  EXPECT_EQ(fs::path(inHome->Path()),
            FTemp / "home/.local/state/zephyrion-mutexes/RadiodeskBaseMutex");
}

TEST_F(NamedMutexTest, unsafeRuntimeFolderIsRefused) {
  const fs::path elsewhere = FTemp / "elsewhere";
  fs::create_directory(elsewhere);
  // The link's target is itself private, so the link is the only ground for refusing the first
  // case.
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);

  // The lambdas convert to plain function pointers and so can't capture; both folders are passed
  // in instead.
  struct TCase {
    const char* what;
    void (*prepare)(const fs::path& folder, const fs::path& elsewhere);
  };
  const TCase cases[] = {
      {"a link to a private folder",
       [](const fs::path& f, const fs::path& e) { fs::create_directory_symlink(e, f); }},
      {"a folder others may read",
       [](const fs::path& f, const fs::path&) {
         ::mkdir(f.c_str(), 0700);
         ::chmod(f.c_str(), 0755);
       }},
      {"a folder others may write",
       [](const fs::path& f, const fs::path&) {
         ::mkdir(f.c_str(), 0700);
         ::chmod(f.c_str(), 01777);
       }},
      {"a plain file", [](const fs::path& f, const fs::path&) { std::ofstream(f).put('x'); }},
      {"a private folder another user made first",
       [](const fs::path& f, const fs::path&) {
         ::mkdir(f.c_str(), 0700);
         [[maybe_unused]] const int owned = ::chown(f.c_str(), 65534, 65534);
       }},
  };
  // Each prepare makes only the last folder level, so its parent has to exist first.
  fs::create_directory(PrivateFolder().parent_path());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Clears what the case before left. remove_all deletes a link itself and not its target, so
    // elsewhere survives the first case.
    fs::remove_all(PrivateFolder(), ec);
    c.prepare(PrivateFolder(), elsewhere);
    EXPECT_EQ(TNamedMutex::Create("RadiodeskBaseMutex"), nullptr);
    EXPECT_EQ(platform::RuntimeFolder(), "");
    EXPECT_FALSE(fs::exists(elsewhere / "RadiodeskBaseMutex")) << "followed the link";
  }
}

TEST_F(NamedMutexTest, lockFileThatIsALinkIsRefused) {
  // This call also makes the private folder, which must exist before the link can be put in it.
  ASSERT_FALSE(platform::RuntimeFolder().empty());
  // The target is never created. Opening the lock file through the link would create it, so its
  // absence at the end shows the link was not followed.
  const fs::path target = FTemp / "target";
  fs::create_symlink(target, PrivateFolder() / "RadiodeskBaseMutex");
  EXPECT_EQ(TNamedMutex::Create("RadiodeskBaseMutex"), nullptr);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(NamedMutexTest, runtimeFolderFromTheSessionIsUsedOnlyWhenPrivate) {
  const fs::path xdg = FTemp / "xdg";
  fs::create_directory(xdg);
  ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);

  // create_directory is subject to the umask, so the mode is set exactly.
  fs::permissions(xdg, fs::perms::owner_all, fs::perm_options::replace);
  auto mutex = TNamedMutex::Create("RadiodeskBaseMutex");
  ASSERT_TRUE(mutex);
  EXPECT_EQ(fs::path(mutex->Path()), xdg / "RadiodeskBaseMutex");

  // An open session folder leads to the fallback and not to null; only an unfit private folder
  // makes Create give up.
  fs::permissions(xdg, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all,
                  fs::perm_options::replace);
  auto fallback = TNamedMutex::Create("RadiodeskBaseMutex");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fs::path(fallback->Path()), PrivateFolder() / "RadiodeskBaseMutex");
}

}  // namespace
