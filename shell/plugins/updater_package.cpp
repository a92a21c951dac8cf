/*
 * Carries out the updater's install on Linux by running dpkg-deb, dpkg-query, pkexec and the
 * program's install helper at fixed paths through run_tool. install_package first checks the
 * bytes' ar header, then reads the package's control fields through its descriptor and compares
 * them with the expected package before anything privileged runs. It then feeds the helper a
 * length-prefixed signature file followed by the package bytes. Afterwards it asks dpkg-query what
 * is installed, and success means the expected version is installed. When not, failure_reason
 * picks the most telling line of the tools' output for the message.
 */
#include "plugins/updater_package.hpp"

#include "plugins/tool_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

namespace shell::updater {
namespace {

// Line ends, spaces and carriage returns go from the back but only spaces from the front, so "
// a\tb\n" gives "a\tb".
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
    text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// Always yields at least one field and keeps empty ones: "a\t\tb" gives "a", "", "b", and empty
// text gives one empty field; callers rely on exact field counts.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto at = text.find(separator);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

std::string describe(const Package& package) {
  return package.name + " " + package.version + " (" + package.architecture + ")";
}

// The helper's own refusals start so; the rest is apt's and dpkg's.
constexpr std::string_view kHelperPrefix = "install-update: ";

// How each kind of line is recognised, the most telling first.
using LineTest = bool (*)(std::string_view line);
// failure_reason runs each test over every line before trying the next test, so this order ranks
// kinds of line, not their position in the output.
constexpr LineTest kReasonLines[] = {
    [](std::string_view line) { return line.starts_with(kHelperPrefix); },
    // A maintainer script or dpkg's own subprocess: "... returned error exit status 1".
    [](std::string_view line) { return line.find("returned error exit status") != line.npos; },
    [](std::string_view line) {
      return line.starts_with("dpkg-deb (subprocess):") || line.starts_with("dpkg-deb: error:");
    },
    // apt refusing before anything is unpacked: " zelto-finder : Depends: x but ...".
    [](std::string_view line) {
      // The spaced colons match apt's per-package report lines.
      for (std::string_view kind :
           {" : Depends: ", " : PreDepends: ", " : Breaks: ", " : Conflicts: "})
        if (line.find(kind) != line.npos) return true;
      return false;
    },
    // "dpkg: error processing archive X (--unpack):" only introduces the reason.
    [](std::string_view line) { return line.starts_with("dpkg: error") && !line.ends_with(":"); },
    [](std::string_view line) { return line.starts_with("E: "); },
};

}  // namespace

// Chosen at compile time from the compiler's architecture macros; an unlisted architecture yields
// "unknown" for both names.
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

// For {"app", "1.2.0", "amd64"} this gives "app_1.2.0_amd64.deb"; the fields are joined as given,
// unescaped.
std::string package_file_name(const Package& package) {
  return package.name + "_" + package.version + "_" + package.architecture + ".deb";
}

std::string helper_path(std::string_view package_name) {
  return "/usr/libexec/" + std::string(package_name) + "/install-update";
}

PackageTools system_package_tools(std::string_view package_name) {
  PackageTools tools;
  tools.helper = helper_path(package_name);
  // The effective user id counts, so a set-uid run is taken as root and skips pkexec.
  tools.as_root = ::geteuid() == 0;
  return tools;
}

Status check_package_format(std::span<const std::uint8_t> bytes) {
  // "!<arch>\n", then the first member's 60-byte header and its content.
  constexpr std::string_view kMagic = "!<arch>\n";
  constexpr std::string_view kMember = "debian-binary";
  constexpr std::size_t kHeader = 60;
  // 8 bytes of magic, a 60-byte header and the content's first 4 bytes make 72; shorter input
  // leaves member empty and fails.
  constexpr std::size_t kStart = kMagic.size() + kHeader + 4;
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                              std::min(bytes.size(), kStart));
  const std::string_view member =
      head.size() == kStart ? head.substr(kMagic.size(), kHeader) : std::string_view();
  // An ar name fills 16 bytes padded with spaces, and a "/" may end it, so both "debian-binary/  "
  // and "debian-binary   " pass.
  const bool named = member.starts_with(kMember) &&
                     std::ranges::all_of(member.substr(kMember.size(), 16 - kMember.size()),
                                         [](char c) { return c == ' ' || c == '/'; });
  // Header bytes 58 and 59 must be ar's "`\n" end marker, and the member's content must begin
  // "2.".
  if (!head.starts_with(kMagic) || !named || member.substr(58) != "`\n" ||
      !head.substr(kMagic.size() + kHeader).starts_with("2."))
    return fail("the update is not a Debian package");
  return {};
}

Result<Package> read_package(int fd, const PackageTools& tools) {
  // /dev/stdin opens the descriptor's file again, whatever its name is now.
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail("the update's package cannot be read");
  ToolInput input;
  input.fd = fd;
  auto run = run_tool({tools.dpkg_deb, "--show",
                       "--showformat=${Package}\t${Version}\t${Architecture}\n", "/dev/stdin"},
                      input);
  if (!run) return fail(run.error());
  const auto fields = split(trimmed(run->output), '\t');
  // A nonzero status, or any count other than three tab-separated fields, refuses.
  if (run->status != 0 || fields.size() != 3)
    return fail("the update's package cannot be read: " + failure_reason(run->output));
  return Package{std::string(fields[0]), std::string(fields[1]), std::string(fields[2])};
}

Result<std::optional<PackageState>> package_state(std::string_view name,
                                                  const PackageTools& tools) {
  auto run = run_tool(
      {tools.dpkg_query, "--show", "--showformat=${Status}\t${Version}\n", std::string(name)});
  if (!run) return fail(run.error());
  // dpkg-query ends with 1 for a package it does not know.
  if (run->status == 1) return std::optional<PackageState>();
  const auto fields = split(trimmed(run->output), '\t');
  // The status field is three words, e.g. "install ok installed", whose last word is the state
  // kept below.
  const auto status = fields.size() == 2 ? split(fields[0], ' ') : std::vector<std::string_view>();
  if (run->status != 0 || status.size() != 3)
    return fail("the package database cannot be read: " + failure_reason(run->output));
  // "install ok installed"; a removed package may leave its configuration.
  if (status[2] == "not-installed" || status[2] == "config-files")
    return std::optional<PackageState>();
  return std::optional<PackageState>(PackageState{std::string(status[2]), std::string(fields[1])});
}

std::string failure_reason(std::string_view output) {
  // Blank lines are dropped first, so the fallback is the last non-blank line, and empty output
  // gives "".
  std::vector<std::string_view> lines;
  for (auto line : split(output, '\n'))
    if (auto text = trimmed(line); !text.empty()) lines.push_back(text);
  for (LineTest test : kReasonLines)
    for (auto line : lines)
      if (test(line))
        return std::string(line.starts_with(kHelperPrefix) ? line.substr(kHelperPrefix.size())
                                                           : line);
  return lines.empty() ? std::string() : std::string(lines.back());
}

std::vector<std::string> install_command(std::string_view version, const PackageTools& tools) {
  std::vector<std::string> command;
  // Without root the command is e.g. ["/usr/bin/pkexec", helper, "1.2.0"].
  if (!tools.as_root) command.push_back(tools.pkexec);
  command.insert(command.end(), {tools.helper, std::string(version)});
  return command;
}

std::string helper_input_head(std::string_view signature_file) {
  // A 120-byte signature file gives "120\n" and then its bytes, so the helper knows where the
  // signature ends and the package begins.
  return std::to_string(signature_file.size()) + "\n" + std::string(signature_file);
}

Status install_package(const VerifiedDownload& download, const Package& expected,
                       const PackageTools& tools) {
  // Both checks run unprivileged, so a malformed or foreign package is refused before pkexec asks
  // for anything.
  if (auto format = check_package_format(download.bytes); !format) return format;
  auto package = read_package(download.fd, tools);
  if (!package) return fail(package.error());
  // All three fields must match; the right name and version built for another architecture is
  // still refused.
  if (*package != expected)
    return fail("the update's package is " + describe(*package) + ", not " + describe(expected));

  // The helper gets the bytes that were verified, never a name of the
  // user's that might point elsewhere by the time it runs.
  const std::string head = helper_input_head(download.signature_file);
  ToolInput input;
  input.head = head;
  input.bytes = download.bytes;
  // The tool's exit status is not judged here; only the database query below decides success.
  auto run = run_tool(install_command(expected.version, tools), input);
  if (!run) return fail(run.error());
  // Whatever the tools said, the package database tells what happened.
  auto now = package_state(expected.name, tools);
  if (!now) return fail(now.error());
  // Success needs state "installed" at the expected version; a half-configured package at that
  // version still fails.
  if (*now && (*now)->installed() && (*now)->version == expected.version) return {};

  // Names what the database holds for the message: "no app", "app 1.1.0", or "app 1.2.0
  // half-configured".
  std::string held = "no " + expected.name;
  if (*now) {
    held = expected.name + " " + (*now)->version;
    if (!(*now)->installed()) held += " " + (*now)->state;
  }
  const std::string line = failure_reason(run->output);
  std::string reason;
  // Statuses 126 and 127 are read as pkexec's only when it ran, that is, not as root; otherwise a
  // signal or nonzero status from the helper is reported, and a zero status with nothing installed
  // gets its own reason.
  if (!tools.as_root && run->status == 126)
    reason = "the administrator's authentication was dismissed";
  else if (!tools.as_root && run->status == 127)
    reason = "the administrator's authentication failed or is not available: " + line;
  else if (run->signal != 0)
    reason =
        "the install helper was " + signal_text(run->signal) + (line.empty() ? "" : ": " + line);
  else if (run->status != 0)
    reason = line.empty()
                 ? "the package tool failed with exit status " + std::to_string(run->status)
                 : line;
  else
    reason = "the package tool ended without installing it";
  return fail("the update to " + expected.version +
              " was not installed (the package database holds " + held + "): " + reason);
}

}  // namespace shell::updater
