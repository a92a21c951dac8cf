/*
 * Gives POSIX helpers for error text, full writes and cleanup of files that processes left behind.
 * Files are named with a prefix, then a process id and '-', and are removed once that process no
 * longer runs.
 */
#include "shell/posix_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace shell {

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// Returns 0 when every byte was written, or else the errno of the failing write. Writes
// interrupted by a signal are retried.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress and no error: do not spin
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

namespace {

// A name that does not parse as a positive pid followed by '-' counts as left over and is removed.
// kill with signal 0 sends nothing and only asks whether the pid exists.
bool left_by_gone_process(std::string_view rest) {
  pid_t pid = 0;
  const auto [last, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (parsed != std::errc() || last == rest.data() + rest.size() || *last != '-' || pid <= 0)
    return true;
  // EPERM: it runs, as another user.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void remove_leftovers(const std::filesystem::path& folder, std::string_view prefix) {
  // The folder is opened once, and fstatat and unlinkat act relative to it. Symlinks are not
  // followed, and only regular files are unlinked.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) ||
        !left_by_gone_process(std::string_view(name).substr(prefix.size())))
      continue;
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
      ::unlinkat(dir, name.c_str(), 0);
  }
  ::close(dir);
}

}  // namespace shell
