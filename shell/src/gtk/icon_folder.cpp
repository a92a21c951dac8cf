#include "gtk/icon_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/posix_io.hpp"

namespace shell::gtk {

namespace {

constexpr std::string_view kPrefix = "zf-tray-";
constexpr std::size_t kRandomLength = 6;  // mkdtemp's XXXXXX

bool is_icon_folder_name(std::string_view name) {
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + kRandomLength) return false;
  for (char c : name.substr(kPrefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Empties the folder open as `fd` (which it closes): files and links go,
// subfolders are opened without following links and emptied the same way.
void empty_folder(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0 || errno != EISDIR) continue;
    int sub = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    empty_folder(sub);
    ::unlinkat(fd, entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(dir);
}

// Opens the folder `name` below `parent_fd` when it is one of this user's
// (never through a link); -1 otherwise.
int open_own_folder(int parent_fd, const char* name) {
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<IconFolder>> IconFolder::create(const std::filesystem::path& parent) {
  // A start that sweeps at this moment may take the new folder before it is
  // locked: then it is gone once the lock is ours, and another is made.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string made = (parent / (std::string(kPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(made.data()))
      return fail("failed to create a folder for the tray icon: " + errno_text(errno));
    int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0)
      return std::unique_ptr<IconFolder>(new IconFolder(made, fd));
    ::close(fd);
  }
  return fail("failed to create a folder for the tray icon: it was removed at once");
}

IconFolder::~IconFolder() {
  // Emptied through the locked handle, so nothing that took the name since is touched.
  int copy = ::dup(fd_);
  if (copy >= 0) empty_folder(copy);
  ::rmdir(path_.c_str());
  ::close(fd_);
}

int remove_stale_icon_folders(const std::filesystem::path& parent) {
  int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return 0;
  int listing = ::dup(parent_fd);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    ::close(parent_fd);
    return 0;
  }
  int removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (!is_icon_folder_name(entry->d_name)) continue;
    int fd = open_own_folder(parent_fd, entry->d_name);
    if (fd < 0) continue;
    // A live process holds its folder locked for as long as it runs.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    int copy = ::dup(fd);
    if (copy >= 0) empty_folder(copy);
    if (::unlinkat(parent_fd, entry->d_name, AT_REMOVEDIR) == 0) ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  ::close(parent_fd);
  return removed;
}

}  // namespace shell::gtk
