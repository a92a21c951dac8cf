#include "shell/posix_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace shell {

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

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

}  // namespace shell
