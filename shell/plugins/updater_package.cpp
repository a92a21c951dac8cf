#include "plugins/updater_package.hpp"

#include "shell/posix_io.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>

namespace shell::updater {
namespace {

// What the tools' output is kept of: enough for the reason of a failure.
constexpr std::size_t kOutputTail = 16 * 1024;

struct ToolRun {
  int status = 0;  // the exit status; -1 for a program ended by a signal
  std::string output;
};

// Runs `argv` with stdin from /dev/null, stdout and stderr read here, in a
// fixed environment (the tools are the system's, not the user's PATH).
Result<ToolRun> run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  static char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  static char locale[] = "LC_ALL=C";
  char* env[] = {path, locale, nullptr};

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    return fail("failed to start " + argv[0] + ": " + errno_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, args[0], &actions, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return fail("failed to start " + argv[0] + ": " + errno_text(spawned));
  }
  ToolRun run;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(out[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.output.append(buffer.data(), static_cast<std::size_t>(got));
    if (run.output.size() > 2 * kOutputTail) run.output.erase(0, run.output.size() - kOutputTail);
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// The last line a tool wrote: where dpkg and pkexec say what went wrong.
std::string last_line(std::string_view output) {
  output = trimmed(output);
  const auto at = output.rfind('\n');
  return std::string(at == std::string_view::npos ? output : output.substr(at + 1));
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::string describe(const Package& package) {
  return package.name + " " + package.version + " (" + package.architecture + ")";
}

}  // namespace

BuildMachine build_machine() {
#if defined(__x86_64__)
  return {"linux-x86_64", "amd64"};
#elif defined(__aarch64__)
  return {"linux-aarch64", "arm64"};
#elif defined(__i386__)
  return {"linux-i686", "i386"};
#elif defined(__arm__)
  return {"linux-armv7", "armhf"};
#else
  return {"linux-unknown", "unknown"};
#endif
}

std::string package_file_name(const Package& package) {
  return package.name + "_" + package.version + "_" + package.architecture + ".deb";
}

PackageTools system_package_tools() {
  PackageTools tools;
  tools.as_root = ::geteuid() == 0;
  return tools;
}

Status check_package_format(const std::filesystem::path& file) {
  // "!<arch>\n", then the first member's 60-byte header and its content.
  constexpr std::string_view kMagic = "!<arch>\n";
  constexpr std::string_view kMember = "debian-binary";
  constexpr std::size_t kHeader = 60;
  std::array<char, kMagic.size() + kHeader + 4> start{};
  std::ifstream in(file, std::ios::binary);
  in.read(start.data(), start.size());
  const std::string_view head(start.data(), static_cast<std::size_t>(in.gcount()));
  const std::string_view member =
      head.size() == start.size() ? head.substr(kMagic.size(), kHeader) : std::string_view();
  const bool named = member.starts_with(kMember) &&
                     std::ranges::all_of(member.substr(kMember.size(), 16 - kMember.size()),
                                         [](char c) { return c == ' ' || c == '/'; });
  if (!head.starts_with(kMagic) || !named || member.substr(58) != "`\n" ||
      !head.substr(kMagic.size() + kHeader).starts_with("2."))
    return fail("the update is not a Debian package");
  return {};
}

Result<Package> read_package(const std::filesystem::path& file, const PackageTools& tools) {
  auto run = run_tool({tools.dpkg_deb, "--show",
                       "--showformat=${Package}\t${Version}\t${Architecture}\n", file.string()});
  if (!run) return fail(run.error());
  const auto fields = fields_of(trimmed(run->output));
  if (run->status != 0 || fields.size() != 3)
    return fail("the update's package cannot be read: " + last_line(run->output));
  return Package{std::string(fields[0]), std::string(fields[1]), std::string(fields[2])};
}

Result<std::optional<std::string>> installed_version(std::string_view name,
                                                     const PackageTools& tools) {
  auto run = run_tool(
      {tools.dpkg_query, "--show", "--showformat=${Status}\t${Version}\n", std::string(name)});
  if (!run) return fail(run.error());
  const auto fields = fields_of(trimmed(run->output));
  // dpkg-query ends with 1 for a package it does not know.
  if (run->status == 1 ||
      (run->status == 0 && fields.size() == 2 && fields[0] != "install ok installed"))
    return std::optional<std::string>();
  if (run->status != 0 || fields.size() != 2)
    return fail("the package database cannot be read: " + last_line(run->output));
  return std::optional<std::string>(std::string(fields[1]));
}

std::vector<std::string> install_command(const std::filesystem::path& file,
                                         const PackageTools& tools) {
  std::vector<std::string> command;
  if (!tools.as_root) command.push_back(tools.pkexec);
  command.insert(command.end(), {tools.dpkg, "-i", file.string()});
  return command;
}

Status install_package(const std::filesystem::path& file, const Package& expected,
                       const PackageTools& tools) {
  if (auto format = check_package_format(file); !format) return format;
  auto package = read_package(file, tools);
  if (!package) return fail(package.error());
  if (*package != expected)
    return fail("the update's package is " + describe(*package) + ", not " + describe(expected));

  auto run = run_tool(install_command(file, tools));
  if (!run) return fail(run.error());
  // Whatever the tool said, the package database tells what happened.
  auto now = installed_version(expected.name, tools);
  if (!now) return fail(now.error());
  if (*now == expected.version) return {};

  const std::string held = *now ? expected.name + " " + **now : "no " + expected.name;
  std::string reason;
  if (!tools.as_root && run->status == 126)
    reason = "the administrator's authentication was dismissed";
  else if (!tools.as_root && run->status == 127)
    reason =
        "the administrator's authentication failed or is not available: " + last_line(run->output);
  else if (run->status != 0)
    reason = "the package tool failed with exit status " + std::to_string(run->status) + ": " +
             last_line(run->output);
  else
    reason = "the package tool ended without installing it";
  return fail("the update to " + expected.version +
              " was not installed (the package database holds " + held + "): " + reason);
}

}  // namespace shell::updater
