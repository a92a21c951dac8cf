/*
 * Tests the file layer of the store. It covers where the config folder is, which file names are
 * allowed, and how StoreRegistry hands out one shared store per file however the path is spelled.
 * It also covers saving: a delayed autosave after a burst, flush_all, and a replace through
 * temporary files that readers never see half written. Unreadable files are moved aside with a
 * report, and stale temporaries are cleaned up. Most registries get a one-hour delay so that only
 * explicit save or flush_all calls write during a test. ConfigHome supplies a scratch config
 * folder for each test.
 */
#include "plugins/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "support/config_home.hpp"

namespace shell::store {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using zf::test::ConfigHome;
using zf::test::file_names;
using zf::test::file_text;
using zf::test::put_file;
using zf::test::ScopedEnv;
namespace fs = std::filesystem;

// Polls pred every 5 ms until the limit passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts.
  return pred();
}

Json file_json(const fs::path& path) {
  return Json::parse(file_text(path));
}

TEST(AppConfigDir, FollowsXdgRulesWithHomeFallback) {
  struct Case {
    const char* xdg;  // null: unset
    std::string want;
  } cases[] = {
      {"/cfg", "/cfg/com.zelto.finder"},
      {nullptr, "/home/u/.config/com.zelto.finder"},
      {"", "/home/u/.config/com.zelto.finder"},
      {"relative/cfg", "/home/u/.config/com.zelto.finder"},
  };
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  for (const auto& c : cases) {
    // Passing null unsets the variable, which covers the unset case.
    xdg.set(c.xdg);
    auto dir = app_config_dir("com.zelto.finder");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->string(), c.want) << (c.xdg ? c.xdg : "(unset)");
  }
}

// Dot-leading names and a double dot inside a name are plain file names and are accepted.
TEST(StoreFile, AcceptsOnlyAPlainFileName) {
  const fs::path folder = "/cfg/com.zelto.finder";
  for (const char* name : {"settings.json", "other.json", ".hidden", "a..b"}) {
    auto file = store_file(folder, name);
    ASSERT_TRUE(file) << name << ": " << file.error();
    EXPECT_EQ(*file, folder / name);
  }
  // Refused: empty, "." and "..", absolute paths, any slash including a trailing one, and a name
  // with an embedded NUL, which is built with an explicit length of 3 so the NUL is kept.
  const std::string refused[] = {"",
                                 ".",
                                 "..",
                                 "/etc/passwd",
                                 "../settings.json",
                                 "sub/settings.json",
                                 "settings.json/",
                                 std::string("a\0b", 3)};
  for (const std::string& name : refused) {
    auto file = store_file(folder, name);
    ASSERT_FALSE(file) << name;
    EXPECT_EQ(file.error(), "invalid store path `" + name +
                                "`: only a file name inside the application's config folder is "
                                "allowed");
  }
}

class StoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return home.app_dir() / "settings.json"; }
  ConfigHome home;
};

// The file sits two folders below a path that does not exist yet, so both folders must be created
// on save.
TEST_F(StoreTest, MissingFileIsAnEmptyStoreAndTheFirstSaveCreatesPrivateFolders) {
  const fs::path nested = home.root() / "deeper" / "com.zelto.finder" / "settings.json";
  StoreRegistry registry(1h);
  auto store = registry.open(nested);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->get("anything"), std::nullopt);
  EXPECT_FALSE(fs::exists(nested.parent_path())) << "loading must not create anything";

  (*store)->set("k", {{"a", 1}});
  ASSERT_TRUE((*store)->save());
  EXPECT_EQ(file_json(nested), Json({{"k", {{"a", 1}}}}));
  // Both created folders get mode 0700 and nothing wider.
  for (const fs::path& dir : {nested.parent_path(), nested.parent_path().parent_path()}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
}

// The registry resolves paths before looking them up. A "." segment or a symlinked folder gives
// back the same store object, while a different file gets its own.
TEST_F(StoreTest, OneStorePerFileWhateverTheSpelling) {
  fs::create_directories(home.app_dir());
  fs::create_symlink(home.app_dir(), home.root() / "link");
  StoreRegistry registry(1h);
  auto a = registry.open(file());
  auto b = registry.open(home.app_dir() / "." / "settings.json");
  auto c = registry.open(home.root() / "link" / "settings.json");
  auto other = registry.open(home.app_dir() / "other.json");
  ASSERT_TRUE(a && b && c && other);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(a->get(), c->get());
  EXPECT_NE(a->get(), other->get());
}

// One store serves both sides, so a later open sees the native write. Keys keep their order in the
// file: keys already there stay in place even when updated, such as finder.sort, and new keys
// follow in the order they were first set.
TEST_F(StoreTest, KeysOfBothSidesSurviveEachOthersWritesInFileOrder) {
  put_file(file(), R"({"finder.sort": {"field": "name", "order": 1}, "scan.savedRanges": []})");
  StoreRegistry registry(1h);
  auto native = registry.open(file());
  ASSERT_TRUE(native) << native.error();
  (*native)->set("window.main", {{"x", 1.0}});
  ASSERT_TRUE((*native)->save());

  auto page = registry.open(file());  // a window loading "settings.json" later
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)->get("window.main"), Json({{"x", 1.0}}));
  (*page)->set("finder.bookmarks", Json::array({"a"}));
  (*page)->set("finder.sort", {{"field", "ip"}, {"order", -1}});
  ASSERT_TRUE((*page)->save());

  // Document::parse is used because items() must report the keys in file order.
  const auto saved = Document::parse(file_text(file()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : saved.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"finder.sort", "scan.savedRanges", "window.main",
                                            "finder.bookmarks"}));
  EXPECT_EQ(Json(saved["window.main"]), Json({{"x", 1.0}}));
  EXPECT_EQ(Json(saved["finder.sort"]), Json({{"field", "ip"}, {"order", -1}}));

  // A fresh process reads back what both sides wrote.
  StoreRegistry next(1h);
  // A new registry has no store in memory, so it has to read the file back as a fresh process
  // would.
  auto reread = next.open(file());
  ASSERT_TRUE(reread);
  EXPECT_EQ((*reread)->get("finder.bookmarks"), Json::array({"a"}));
  EXPECT_EQ((*reread)->get("window.main"), Json({{"x", 1.0}}));
}

// With a 300 ms delay, 20 sets in a row must produce exactly one write, holding the last value 19.
TEST_F(StoreTest, ChangesAreSavedOnceShortlyAfterABurst) {
  StoreRegistry registry(300ms);
  auto store = registry.open(file());
  ASSERT_TRUE(store);
  for (int i = 0; i < 20; ++i) (*store)->set("n", i);
  EXPECT_EQ((*store)->writes(), 0u) << "the save waits for the delay";
  ASSERT_TRUE(eventually([&] { return (*store)->writes() == 1; }));
  // Waiting 600 ms more confirms that no second write follows the first.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ((*store)->writes(), 1u);
  EXPECT_EQ(file_json(file()), Json({{"n", 19}}));
  EXPECT_EQ((*store)->autosave_error(), std::nullopt);

  (*store)->set("n", 20);  // a later change gets a save of its own
  ASSERT_TRUE(eventually([&] { return (*store)->writes() == 2; }));
  EXPECT_EQ(file_json(file()), Json({{"n", 20}}));
}

// Only stores with unsaved changes are written. The untouched store's file is never created.
TEST_F(StoreTest, FlushAllWritesPendingChangesAtOnceAndOnlyThem) {
  StoreRegistry registry(1h);
  auto changed = registry.open(file());
  auto untouched = registry.open(home.app_dir() / "other.json");
  ASSERT_TRUE(changed && untouched);
  (*changed)->set("k", "v");
  ASSERT_TRUE(registry.flush_all());
  EXPECT_EQ(file_json(file()), Json({{"k", "v"}}));
  EXPECT_FALSE(fs::exists(home.app_dir() / "other.json"));
  // A second flush_all finds nothing pending, so the write count stays at 1.
  ASSERT_TRUE(registry.flush_all());
  EXPECT_EQ((*changed)->writes(), 1u);
}

// A reader thread parses the file over and over while 100 saves replace it. The 256 KiB value
// makes a write done in place likely to be caught half done. Any parse failure or missing key
// counts as bad.
TEST_F(StoreTest, ReadersNeverSeeAPartialFile) {
  StoreRegistry registry(1h);
  auto store = registry.open(file());
  ASSERT_TRUE(store);
  (*store)->set("big", std::string(256 * 1024, 'x'));
  ASSERT_TRUE((*store)->save());

  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      try {
        const auto value = Json::parse(file_text(file()));
        if (!value.contains("big")) ++bad;
      } catch (const std::exception&) {
        ++bad;
      }
      ++reads;
    }
  });
  for (int i = 0; i < 100; ++i) {
    (*store)->set("n", i);
    ASSERT_TRUE((*store)->save());
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  // No temporary file is left behind after the saves.
  EXPECT_EQ(file_names(home.app_dir()), std::set<std::string>{"settings.json"});
}

TEST_F(StoreTest, FailedSaveLeavesNoTemporaryFileAndReportsThePath) {
  put_file(file(), R"({"k": 1})");
  StoreRegistry registry(1h);
  auto store = registry.open(file());
  ASSERT_TRUE(store);
  // The file's place taken by a folder with content: the rename must fail.
  fs::remove(file());
  // A non-empty folder now stands where the file was, so renaming the temporary file over it
  // fails.
  put_file(file() / "inside", "keep");
  (*store)->set("k", 2);
  auto saved = (*store)->save();
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), StartsWith("failed to write " + file().string() + ": "));
  // The failed save removed its temporary file.
  EXPECT_EQ(file_names(home.app_dir()), std::set<std::string>{"settings.json"});
  EXPECT_EQ(file_text(file() / "inside"), "keep");

  // Once the way is clear the unsaved change still reaches the file.
  fs::remove_all(file());
  // The failed save left the change pending, so flush_all writes it once the folder is removed.
  ASSERT_TRUE(registry.flush_all());
  EXPECT_EQ(file_json(file()), Json({{"k", 2}}));
}

// Each case leaves an unreadable file. Opening it must fail with a message that names the file and
// the problem, and the file must be moved aside under a name with a timestamp suffix.
TEST_F(StoreTest, UnreadableFileIsMovedAsideAndReported) {
  struct Case {
    const char* name;
    std::string content;
    std::string problem;
  } cases[] = {
      {"broken JSON", R"({"finder.sort": )", " is not valid JSON: "},
      {"empty file", "", " is not valid JSON: "},
      {"array", "[1, 2]", " does not hold a JSON object"},
      {"text", R"("settings")", " does not hold a JSON object"},
      // Written out, copied or compared, such a value would exhaust the stack.
      {"nested 100,000 deep", "{\"k\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       " is not valid JSON: nested deeper than 256 levels"},
      // A parser's error quotes what it read; none of it reaches the text.
      {"foreign text", "root:x:0:0:root:/root:/bin/bash\n", " is not valid JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.app_dir());
    put_file(file(), c.content);
    StoreRegistry registry(1h);

    auto store = registry.open(file());
    ASSERT_FALSE(store);
    EXPECT_THAT(store.error(), StartsWith(file().string() + c.problem));
    // For content longer than 8 characters, its first 8 must not appear in the error, so the
    // file's text is not echoed.
    if (c.content.size() > 8) {
      EXPECT_THAT(store.error(), Not(HasSubstr(c.content.substr(0, 8))));
    }
    EXPECT_THAT(store.error(),
                HasSubstr("; the file was moved aside to " + file().string() + ".corrupt-"));
    const auto names = file_names(home.app_dir());
    ASSERT_EQ(names.size(), 1u);
    const std::string aside = *names.begin();
    EXPECT_THAT(store.error(), HasSubstr(aside));
    // The suffix is eight digits, a T, six digits and a Z.
    EXPECT_TRUE(std::regex_match(aside, std::regex(R"(settings\.json\.corrupt-\d{8}T\d{6}Z)")))
        << aside;

    // The next open starts afresh; saving never touches the moved file.
    auto fresh = registry.open(file());
    // After the move the path is free, so the next open starts with an empty store. Saving it must
    // leave the moved file's bytes unchanged.
    ASSERT_TRUE(fresh) << fresh.error();
    (*fresh)->set("window.main", 1);
    ASSERT_TRUE((*fresh)->save());
    EXPECT_EQ(file_text(home.app_dir() / aside), c.content);
  }
}

// A folder cannot be read as the file. It is still moved aside, so the path is free afterwards.
TEST_F(StoreTest, AFolderWhereTheFileShouldBeIsMovedAside) {
  put_file(file() / "inside", "x");  // a folder where the file should be
  StoreRegistry registry(1h);
  auto store = registry.open(file());
  ASSERT_FALSE(store);
  EXPECT_THAT(store.error(), StartsWith("failed to read " + file().string() + ": "));
  EXPECT_THAT(store.error(), HasSubstr("moved aside"));
  EXPECT_FALSE(fs::exists(file()));
}

// A symbolic link or a special file at the store's path is refused and moved aside, not followed
// or opened.
TEST_F(StoreTest, OnlyARegularFileInsideTheFolderIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string problem;
  } cases[] = {
      {"link out of the folder",
       [&](const fs::path& at) {
         put_file(home.root() / "elsewhere.json", R"({"k": "foreign"})");
         fs::create_symlink(home.root() / "elsewhere.json", at);
       },
       "it is a symbolic link"},
      {"FIFO that nobody writes", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); },
       "it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.app_dir());
    fs::create_directories(home.app_dir());
    c.make(file());
    StoreRegistry registry(1h);
    // A FIFO would block here for good if it were opened for reading.
    auto store = registry.open(file());
    // The error is checked by prefix, so it must begin with "failed to read", the path and the
    // case's problem.
    ASSERT_FALSE(store);
    EXPECT_THAT(store.error(), StartsWith("failed to read " + file().string() + ": " + c.problem));
    EXPECT_THAT(store.error(), HasSubstr("; the file was moved aside to "));
    // symlink_status checks that the link itself is gone, not the file it pointed to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
    auto fresh = registry.open(file());
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ((*fresh)->get("k"), std::nullopt);
  }
  // Moving the link aside did not touch the file it pointed to.
  EXPECT_EQ(file_text(home.root() / "elsewhere.json"), R"({"k": "foreign"})");
}

// Temporary files are named by the file, the saving process's id and a counter. Only those left by
// a process that has ended, or with a malformed name, are removed when the store is opened.
TEST_F(StoreTest, TemporaryFilesOfKilledSavesAreRemovedAtTheNextOpen) {
  // The process id of a save that is gone.
  const pid_t dead = ::fork();
  // The child exits at once and is reaped by waitpid, so its id belongs to a process that has
  // ended.
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  // This process is still running, so its own temporary file must be kept.
  const std::string own = std::to_string(::getpid());
  put_file(file(), R"({"k": 1})");
  for (const std::string& name :
       {"settings.json.tmp-" + std::to_string(dead) + "-0",
        "settings.json.tmp-" + std::to_string(dead) + "-17", std::string("settings.json.tmp-x"),
        "settings.json.tmp-" + own + "-0", std::string("other.json.tmp-1-0")})
    put_file(home.app_dir() / name, "{");
  // The open must still read the real file, despite the stray "{" temporaries beside it.
  StoreRegistry registry(1h);
  auto store = registry.open(file());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->get("k"), Json(1));
  // A running process's save, and other files' saves, are left alone.
  EXPECT_EQ(file_names(home.app_dir()),
            (std::set<std::string>{"settings.json", "settings.json.tmp-" + own + "-0",
                                   "other.json.tmp-1-0"}));
}

// Makes the next descriptor this process opens fail with EMFILE.
class NoFreeDescriptors {
 public:
  // dup(0) returns the lowest free descriptor number. Closing it again and lowering the soft limit
  // to that number means the next open would need a descriptor at the limit, and so fails with
  // EMFILE.
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int next = ::dup(0);
    ::close(next);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(next);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  // Restores the saved limit so later tests can open files.
  ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Running out of descriptors is a passing failure. It is reported, but the file is not moved
// aside, and a later open reads it normally.
TEST_F(StoreTest, APassingReadFailureLeavesTheFileForTheNextOpen) {
  put_file(file(), R"({"finder.bookmarks":["a"]})");
  StoreRegistry registry(1h);
  {
    NoFreeDescriptors limit;
    auto store = registry.open(file());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "failed to read " + file().string() + ": Too many open files");
  }
  // Only settings.json is present: nothing was moved aside.
  EXPECT_EQ(file_names(home.app_dir()), std::set<std::string>{"settings.json"});
  auto again = registry.open(file());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)->get("finder.bookmarks"), Json::array({"a"}));
}

// Two corrupt files opened within one second would get the same timestamp suffix. The second move
// must not overwrite the first.
TEST_F(StoreTest, SecondCorruptFileInTheSameSecondKeepsTheFirst) {
  StoreRegistry registry(1h);
  put_file(file(), "first{");
  ASSERT_FALSE(registry.open(file()));
  put_file(file(), "second{");
  ASSERT_FALSE(registry.open(file()));
  // Contents are compared instead of names, because the names depend on whether the two opens fell
  // in one second or two.
  std::set<std::string> contents;
  for (const auto& name : file_names(home.app_dir()))
    contents.insert(file_text(home.app_dir() / name));
  // Both survive, whether the two opens fell in one second or two.
  EXPECT_EQ(contents, (std::set<std::string>{"first{", "second{"}));
}

}  // namespace
}  // namespace shell::store
