#pragma once
// The updater's install on Linux. The verified package's bytes go to the
// program's privileged install helper on its standard input, directly as
// root and otherwise behind pkexec, the desktop's prompt for the
// administrator; the helper checks its own copy again and installs it with
// apt. What the package database holds afterwards decides whether it worked.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::updater {

// A package is one program, not an image of the whole system.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;
// A minisign signature file is four short lines.
inline constexpr std::size_t kMaxSignatureBytes = 4096;

// A Debian binary package by its control fields.
struct Package {
  std::string name;
  std::string version;
  std::string architecture;
  bool operator==(const Package&) const = default;
};

// This build's architecture as the release list names it ("linux-x86_64")
// and as Debian does ("amd64").
struct BuildMachine {
  std::string_view target;
  std::string_view architecture;
};
BuildMachine build_machine();

inline std::string_view default_architecture() {
  return build_machine().architecture;
}

// "<name>_<version>_<architecture>.deb", the file a release ships.
std::string package_file_name(const Package& package);

// The install helper the package installs, "/usr/libexec/<name>/install-update";
// its polkit action names this path.
std::string helper_path(std::string_view package_name);

// The programs the install runs, by absolute path: nothing is looked up.
struct PackageTools {
  std::string dpkg_deb = "/usr/bin/dpkg-deb";
  std::string dpkg_query = "/usr/bin/dpkg-query";
  std::string pkexec = "/usr/bin/pkexec";
  std::string helper;
  bool as_root = false;  // run the helper directly instead of through pkexec
};
// The tools at their Debian paths, as_root for an effective user id of 0.
PackageTools system_package_tools(std::string_view package_name);

// The bytes start as a Debian binary package does: an ar archive whose
// first member is "debian-binary", format 2.
Status check_package_format(std::span<const std::uint8_t> bytes);

// The package's name, version and architecture (dpkg-deb) of the open file
// `fd`, read through the descriptor, never by a name.
Result<Package> read_package(int fd, const PackageTools& tools);

// What the package database holds of a package: its state ("installed",
// "half-configured", "unpacked", ...) and version.
struct PackageState {
  std::string state;
  std::string version;
  bool installed() const { return state == "installed"; }
};
// None when the database does not know the package or keeps only its
// configuration files.
Result<std::optional<PackageState>> package_state(std::string_view name, const PackageTools& tools);

// The line of the package tools' output that says why an install failed:
// a maintainer script's or a subprocess's exit status, dpkg-deb's own
// complaint, an unmet dependency, apt's first error; else the last line.
std::string failure_reason(std::string_view output);

// The helper's command line: [pkexec] helper VERSION.
std::vector<std::string> install_command(std::string_view version, const PackageTools& tools);

// What the helper reads on its standard input before the package itself:
// the signature file's length in decimal and a line end, then the file.
std::string helper_input_head(std::string_view signature_file);

// A download that passed the signature check: its open file, its bytes and
// the minisign signature file that covers them.
struct VerifiedDownload {
  int fd = -1;
  std::span<const std::uint8_t> bytes;
  std::string_view signature_file;
};

// Installs the verified download, which must be `expected`. Refused before
// anything runs when it is not a Debian package or is another package;
// afterwards the package database must hold `expected`'s version installed.
Status install_package(const VerifiedDownload& download, const Package& expected,
                       const PackageTools& tools);

}  // namespace shell::updater
