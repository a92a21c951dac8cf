/*
 * Reads a length-prefixed signature and then a Debian package from the input, keeps the package in
 * a fresh folder under the work root, and hands it to apt only after every check passes. The
 * checks run in order: the requested version text, the signature's length and bytes, the work
 * root's owner and mode, the package's signature and format, its name, version and architecture,
 * and finally that it is newer than the installed version. WorkFolder holds the descriptor, the
 * file and the folder, so every early return removes them. The package is checked through the
 * descriptor it was written to, and apt receives that same path.
 */
#include "install_update.hpp"

#include "plugins/minisign.hpp"
#include "plugins/tool_run.hpp"
#include "shell/posix_io.hpp"
#include "shell/semver.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

namespace shell::update_helper {
namespace {

using updater::Package;

void say(std::string_view text) {
  const std::string line = "install-update: " + std::string(text) + "\n";
  (void)write_all(STDERR_FILENO, line);
}

// Every refusal in install_update ends with exit status 1, the value this returns.
int refuse(std::string_view text) {
  say(text);
  return 1;
}

// Reads up to `limit` bytes; fewer only at the end of the input.
Result<std::string> read_some(int fd, std::size_t limit) {
  std::string out(limit, '\0');
  std::size_t got = 0;
  // read may return fewer bytes than asked for, so this loops. EINTR retries and 0 means end of
  // input, so the result is short only when the input ran out.
  while (got < limit) {
    const ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the update: " + errno_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// The signature file: its length on a line of its own, then the file.
Result<std::string> read_signature(int fd) {
  std::string digits;
  for (;;) {
    char c = 0;
    // Reads one byte at a time so nothing past the newline is consumed, because the package starts
    // right after the signature.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Before each read, more than 8 digits already kept fails, so at most 9 digits are accepted
    // before the newline. End of input before the newline also fails.
    if (n <= 0 || digits.size() > 8) return fail("the update's signature is missing");
    if (c == '\n') break;
    digits.push_back(c);
  }
  std::size_t size = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // The line must be decimal digits only, nonzero and at most kMaxSignatureBytes. For example "12"
  // is followed by 12 signature bytes, while an empty line, a sign or a space fails.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || size == 0 ||
      size > updater::kMaxSignatureBytes)
    return fail("the update's signature is missing");
  auto text = read_some(fd, size);
  if (!text) return fail(text.error());
  if (text->size() != size) return fail("the update's signature is cut short");
  return text;
}

// A Debian version made of the characters a version may hold, and a
// semantic version as every release is.
bool plain_version(std::string_view version) {
  // At most 64 characters from the allowed set, and parse_version must also accept the text:
  // "1.2.3" passes, "1.2.3:x" fails on the ':'. The version is later passed to dpkg
  // --compare-versions.
  return !version.empty() && version.size() <= 64 &&
         std::ranges::all_of(version,
                             [](unsigned char c) {
                               return std::isalnum(c) || c == '.' || c == '+' || c == '~' ||
                                      c == '-';
                             }) &&
         parse_version(version).has_value();
}

// `folder` exists, is a folder (not a link to one) of `owner`, and nobody
// else may write in it.
Status owned_folder(const std::filesystem::path& folder, uid_t owner) {
  // EEXIST is accepted, and lstat then examines whatever is there. A symlink, a non-folder or a
  // folder with another owner is refused.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create " + folder.string() + ": " + errno_text(errno));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return fail("cannot use " + folder.string() + ": " + errno_text(errno));
  // The mask 022 tests the group and other write bits: mode 0755 owned by `owner` passes, 0775
  // fails.
  if (!S_ISDIR(info.st_mode) || info.st_uid != owner || (info.st_mode & 022) != 0)
    return fail(folder.string() + " is not a folder that only the administrator can write");
  return {};
}

// The folder of one run and the copy in it, removed however the run ends.
struct WorkFolder {
  std::filesystem::path path;
  std::filesystem::path file;
  int fd = -1;
  // The file is unlinked before rmdir, because rmdir succeeds only on an empty folder. An empty
  // path or file means there is nothing of that kind to remove.
  ~WorkFolder() {
    if (fd >= 0) ::close(fd);
    if (!file.empty()) ::unlink(file.c_str());
    if (!path.empty()) ::rmdir(path.c_str());
  }
};

// Copies the rest of the input into `fd`, at most the largest package.
Result<std::uint64_t> copy_package(int in_fd, int fd) {
  std::array<char, 1 << 16> buffer{};
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the update: " + errno_text(errno));
    if (n == 0) return total;
    total += static_cast<std::uint64_t>(n);
    // The limit is checked before the write, so a chunk that crosses it never reaches the copy.
    if (total > updater::kMaxPackageBytes)
      return fail("the update is larger than " + std::to_string(updater::kMaxPackageBytes) +
                  " bytes");
    if (int error = write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        error != 0)
      return fail("cannot keep the update: " + errno_text(error));
  }
}

// Checks the copy in `fd` as it lies in the folder, by its own mapping.
Status check_copy(int fd, std::uint64_t size, std::string_view signature, const Package& expected,
                  const Settings& settings) {
  auto key = updater::parse_public_key(settings.pubkey);
  if (!key) return fail(key.error());
  if (size == 0) return fail("the update is not a Debian package");
  // The check maps the file itself rather than the bytes as they were read, so it inspects the
  // content on disk that apt will install. mmap cannot map length 0, hence the earlier test.
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (at == MAP_FAILED) return fail("cannot read the update's copy: " + errno_text(errno));
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(at), size);
  Status checked =
      updater::verify_file(bytes, signature, *key, updater::package_file_name(expected));
  // The format is checked only after the signature passes. munmap runs in every case before the
  // result is returned.
  if (checked) checked = updater::check_package_format(bytes);
  ::munmap(at, size);
  if (!checked) return checked;
  auto package = updater::read_package(fd, settings.tools);
  if (!package) return fail(package.error());
  if (*package != expected)
    return fail("the update's package is " + package->name + " " + package->version + " (" +
                package->architecture + "), not " + expected.name + " " + expected.version + " (" +
                expected.architecture + ")");
  return {};
}

// An installed version at or above `version` is not replaced by it: an old
// release keeps its valid signature for ever.
Status newer_than_installed(const Package& expected, const Settings& settings) {
  auto state = updater::package_state(expected.name, settings.tools);
  if (!state) return fail(state.error());
  // With no state, or with the package not installed, any signed version is accepted.
  if (!*state || !(*state)->installed()) return {};
  // Exit status 0 means the installed version is lower than the requested one. Installed 2.0
  // against requested 1.9, or an equal version, gives nonzero and is refused.
  auto older = updater::run_tool(
      {settings.dpkg, "--compare-versions", (*state)->version, "lt", expected.version});
  if (!older) return fail(older.error());
  if (older->status != 0)
    return fail(expected.name + " " + (*state)->version +
                " is installed, which is not older than " + expected.version);
  return {};
}

// apt with its output passed on: the updater reads the reason from it.
int run_apt(const Settings& settings, const std::filesystem::path& file) {
  // --no-remove makes apt refuse instead of removing other packages to satisfy dependencies.
  auto run = updater::run_tool_passing_output({settings.apt_get, "install", "--yes", "--no-remove",
                                               "--no-install-recommends", "-o", "Dpkg::Use-Pty=0",
                                               "-o", "DPkg::Lock::Timeout=120", file.string()});
  if (!run) return refuse(run.error());
  if (run->signal != 0) return refuse("apt-get was " + updater::signal_text(run->signal));
  // apt's own exit status becomes the helper's exit status.
  return run->status;
}

}  // namespace

int install_update(const Settings& settings, std::string_view version, int in_fd) {
  ::umask(077);
  if (!plain_version(version)) return refuse("not a release version: " + std::string(version));
  const Package expected{settings.package_name, std::string(version), settings.architecture};

  auto signature = read_signature(in_fd);
  if (!signature) return refuse(signature.error());
  if (auto ready = owned_folder(settings.work_root, settings.owner); !ready)
    return refuse(ready.error());
  WorkFolder work;
  std::string pattern = (settings.work_root / "update-XXXXXX").string();
  // mkdtemp replaces XXXXXX with a unique name and creates the folder with mode 0700.
  if (!::mkdtemp(pattern.data())) return refuse("cannot create a folder: " + errno_text(errno));
  work.path = pattern;
  work.file = work.path / updater::package_file_name(expected);
  // O_EXCL and O_NOFOLLOW ensure an existing name or link is never reused. O_RDWR is needed
  // because the same descriptor is later mapped and read.
  work.fd = ::open(work.file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (work.fd < 0) {
    // Cleared so the destructor does not unlink a name this run did not create.
    work.file.clear();
    return refuse("cannot keep the update: " + errno_text(errno));
  }
  auto size = copy_package(in_fd, work.fd);
  if (!size) return refuse(size.error());

  if (auto checked = check_copy(work.fd, *size, *signature, expected, settings); !checked)
    return refuse(checked.error());
  // Runs after check_copy, so the version compared is the one the verified package carries.
  if (auto newer = newer_than_installed(expected, settings); !newer) return refuse(newer.error());
  ::close(std::exchange(work.fd, -1));
  // The descriptor was closed and set to -1 so the destructor does not close it again. The file
  // and folder are still removed after apt returns.
  return run_apt(settings, work.file);
}

}  // namespace shell::update_helper
