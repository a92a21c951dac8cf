// The tray icons' folders: a live process's folder is locked and kept, what
// killed runs left is removed at the next start, and nothing is reached
// through a link or taken from another user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "gtk/icon_folder.hpp"
#include "support/scratch.hpp"

namespace gtk_test {
namespace {

namespace fs = std::filesystem;
using shell::gtk::IconFolder;
using shell::gtk::remove_stale_icon_folders;

void write(const fs::path& file) {
  std::ofstream(file) << "png";
}

std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.insert(entry.path().filename().string());
  return out;
}

TEST(IconFolder, MadeLockedAndPrivateAndRemovedWithItsFiles) {
  zf::test::TempDir parent("zf-icons");
  fs::path made;
  {
    auto folder = IconFolder::create(parent.path());
    ASSERT_TRUE(folder) << folder.error();
    made = (*folder)->path();
    EXPECT_EQ(made.parent_path(), parent.path());
    EXPECT_TRUE(made.filename().string().starts_with("zf-tray-"));
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
    write(made / "main-1.png");
    // Held: a start meanwhile leaves it alone.
    EXPECT_EQ(remove_stale_icon_folders(parent.path()), 0);
    EXPECT_TRUE(fs::exists(made / "main-1.png"));
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST(IconFolder, AStartRemovesOnlyThisUsersFoldersThatNoProcessHolds) {
  zf::test::TempDir parent("zf-icons");
  zf::test::TempDir outside("zf-outside");
  const fs::path& p = parent.path();
  write(outside.path() / "keep.txt");

  // Left by killed runs: with files, and one with a link out of it.
  for (const char* name : {"zf-tray-Ab3dE9", "zf-tray-000000"}) {
    fs::create_directory(p / name);
    write(p / name / "main-1.png");
  }
  fs::create_directory(p / "zf-tray-linked");
  fs::create_symlink(outside.path() / "keep.txt", p / "zf-tray-linked" / "main-2.png");
  fs::create_directory(p / "zf-tray-linked" / "deeper");
  write(p / "zf-tray-linked" / "deeper" / "x.png");
  fs::create_directory(p / "zf-tray-empty0");

  // Kept: a live one, a link in the folder's place, names of other shapes,
  // a plain file, and (as root) another user's folder.
  auto live = IconFolder::create(p);
  ASSERT_TRUE(live) << live.error();
  write((*live)->path() / "main-1.png");
  std::set<std::string> kept = {(*live)->path().filename().string(),
                                "zf-tray-to0ut1",
                                "zf-tray-abc",
                                "zf-tray-abcdefg",
                                "zf-tray-a.b-cd",
                                "zf-tray-file01",
                                "other-abcdef"};
  fs::create_directory_symlink(outside.path(), p / "zf-tray-to0ut1");
  for (const char* name : {"zf-tray-abc", "zf-tray-abcdefg", "zf-tray-a.b-cd", "other-abcdef"})
    fs::create_directory(p / name);
  write(p / "zf-tray-file01");
  if (::geteuid() == 0) {
    fs::create_directory(p / "zf-tray-theirs");
    ASSERT_EQ(::chown((p / "zf-tray-theirs").c_str(), 65534, 65534), 0);
    kept.insert("zf-tray-theirs");
  }

  EXPECT_EQ(remove_stale_icon_folders(p), 4);
  EXPECT_EQ(names(p), kept);
  EXPECT_EQ(names(outside.path()), std::set<std::string>{"keep.txt"});
  EXPECT_TRUE(fs::exists((*live)->path() / "main-1.png"));
  EXPECT_EQ(remove_stale_icon_folders(p), 0);
}

}  // namespace
}  // namespace gtk_test
