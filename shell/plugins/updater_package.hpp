#pragma once
// The updater's install on Linux: a verified Debian package goes through the
// system's package tool, as root directly and otherwise behind pkexec, the
// desktop's prompt for the administrator. What the package database holds
// afterwards decides whether it worked.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::updater {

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

// The programs the install runs, by absolute path: nothing is looked up.
struct PackageTools {
  std::string dpkg = "/usr/bin/dpkg";
  std::string dpkg_deb = "/usr/bin/dpkg-deb";
  std::string dpkg_query = "/usr/bin/dpkg-query";
  std::string pkexec = "/usr/bin/pkexec";
  bool as_root = false;  // install directly instead of through pkexec
};
// The tools at their Debian paths, as_root for an effective user id of 0.
PackageTools system_package_tools();

// The file's start is that of a Debian binary package: an ar archive whose
// first member is "debian-binary", format 2.
Status check_package_format(const std::filesystem::path& file);

// The package's name, version and architecture (dpkg-deb).
Result<Package> read_package(const std::filesystem::path& file, const PackageTools& tools);

// The version of `name` that the package database holds installed, none when
// it holds none.
Result<std::optional<std::string>> installed_version(std::string_view name,
                                                     const PackageTools& tools);

// The command that installs `file`: dpkg -i, behind pkexec unless root.
std::vector<std::string> install_command(const std::filesystem::path& file,
                                         const PackageTools& tools);

// Installs the verified package `file`, which must be `expected`. Refused
// before anything runs when the file is not a Debian package or is another
// package; afterwards the package database must hold `expected`'s version.
Status install_package(const std::filesystem::path& file, const Package& expected,
                       const PackageTools& tools);

}  // namespace shell::updater
