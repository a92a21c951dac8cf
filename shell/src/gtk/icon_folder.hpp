#pragma once
// The private folder in the temporary folder that the tray icons' files go
// to, "zf-tray-XXXXXX". Its process holds a lock on it while it runs, so a
// later start can tell the folders that killed processes left behind.
#include <filesystem>
#include <memory>

#include "shell/result.hpp"

namespace shell::gtk {

class IconFolder {
 public:
  // Makes a new folder (mode 0700) below `parent` and locks it.
  static Result<std::unique_ptr<IconFolder>> create(const std::filesystem::path& parent);
  // Removes the folder and its files.
  ~IconFolder();
  IconFolder(const IconFolder&) = delete;
  IconFolder& operator=(const IconFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  IconFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_;
};

// Removes the folders of that name directly below `parent` that belong to
// this user and that no live process holds, with what they contain; follows
// no link. The number removed.
int remove_stale_icon_folders(const std::filesystem::path& parent);

}  // namespace shell::gtk
