#include "plugins/updater_package.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/scratch.hpp"

namespace {

namespace updater = shell::updater;
namespace fs = std::filesystem;

// A real Debian package made by dpkg-deb, and fake dpkg, dpkg-query and
// pkexec that log their calls and keep a one-package database in a file.
class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.dpkg = tool("dpkg", dpkg_body);
    tools.dpkg_query =
        tool("dpkg-query", "if [ -f '" + db().string() + "' ]; then cat '" + db().string() +
                               "'; else echo \"dpkg-query: no packages found matching $3\" >&2; "
                               "exit 1; fi\n");
    tools.pkexec = tool("pkexec", pkexec_body);
    tools.as_root = true;
  }

  fs::path db() const { return root / "db"; }
  fs::path log_file() const { return root / "log"; }
  std::string log() const {
    return fs::exists(log_file()) ? zf::test::file_text(log_file()) : std::string();
  }

  std::string tool(const std::string& name, const std::string& body) {
    const auto file = root / name;
    zf::test::put_file(
        file, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log_file().string() + "'\n" + body);
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  }
  // dpkg -i that records `version` as installed.
  std::string installs(const std::string& version) {
    return "printf 'install ok installed\\t" + version + "\\n' > '" + db().string() + "'\n";
  }

  fs::path package(const std::string& name, const std::string& version,
                   const std::string& architecture = "amd64") {
    const auto tree = root / ("tree-" + version);
    fs::create_directories(tree / "DEBIAN");
    zf::test::put_file(tree / "DEBIAN" / "control",
                       "Package: " + name + "\nVersion: " + version +
                           "\nArchitecture: " + architecture +
                           "\nMaintainer: Test <test@zelto.example>\nDescription: test\n");
    const auto file = root / (name + "_" + version + "_" + architecture + ".deb");
    const std::string command = "dpkg-deb --root-owner-group --build '" + tree.string() + "' '" +
                                file.string() + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
  }

  void reset(const std::string& dpkg, const std::string& pkexec = "exec \"$@\"\n") {
    dpkg_body = dpkg;
    pkexec_body = pkexec;
    fs::remove(log_file());
    SetUp();
  }

  zf::test::TempDir scratch;
  fs::path root = scratch.path();
  std::string dpkg_body = "exit 0\n";
  std::string pkexec_body = "exec \"$@\"\n";
  updater::PackageTools tools;
  const updater::Package next{"zelto-finder", "1.0.5", "amd64"};
};

TEST_F(PackageInstall, TheFileNameOfAVersion) {
  EXPECT_EQ(updater::package_file_name(next), "zelto-finder_1.0.5_amd64.deb");
  EXPECT_EQ(updater::install_command("/c/f.deb", {.as_root = true}),
            (std::vector<std::string>{"/usr/bin/dpkg", "-i", "/c/f.deb"}));
  EXPECT_EQ(updater::install_command("/c/f.deb", {.as_root = false}),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/dpkg", "-i", "/c/f.deb"}));
}

TEST_F(PackageInstall, ReadsARealPackage) {
  const auto file = package("zelto-finder", "1.0.5");
  EXPECT_TRUE(updater::check_package_format(file));
  auto read = updater::read_package(file, tools);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, next);
}

TEST_F(PackageInstall, AnythingButADebianPackageIsRefused) {
  const auto good = zf::test::file_text(package("zelto-finder", "1.0.5"));
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"a shell script", "#!/bin/sh\nexit 0\n"},
      {"empty", ""},
      {"an ar archive of something else",
       "!<arch>\n" + good.substr(8, 60).replace(0, 13, "control.tar.x") + good.substr(68)},
      {"another format version", good.substr(0, 68) + "3.0\n" + good.substr(72)},
      {"cut short", good.substr(0, 70)},
  };
  for (const auto& c : cases) {
    const auto file = root / "download";
    zf::test::put_file(file, c.bytes);
    auto checked = updater::check_package_format(file);
    EXPECT_FALSE(checked) << c.name;
    auto done = updater::install_package(file, next, tools);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), "the update is not a Debian package") << c.name;
  }
  EXPECT_EQ(log(), "");  // nothing ran
}

TEST_F(PackageInstall, InstallsAndTheDatabaseDecides) {
  const auto file = package("zelto-finder", "1.0.5");
  const std::string dpkg_run = "dpkg -i " + file.string() + "\n";
  const std::string query = "dpkg-query --show --showformat=${Status}\t${Version}\n zelto-finder\n";
  const std::string held = "the update to 1.0.5 was not installed (the package database holds ";
  struct Case {
    std::string name;
    bool as_root;
    std::string dpkg;
    std::string pkexec;
    std::string error;  // empty: installed
    std::string calls;
  } cases[] = {
      {"as root", true, installs("1.0.5"), "", "", dpkg_run + query},
      {"through pkexec", false, installs("1.0.5"), "exec \"$@\"\n", "",
       "pkexec " + tools.dpkg + " -i " + file.string() + "\n" + dpkg_run + query},
      {"exits 0 without installing", true, "exit 0\n", "",
       held + "no zelto-finder): the package tool ended without installing it", dpkg_run + query},
      {"leaves the old version", true,
       installs("1.0.4") + "echo 'dpkg: error processing archive x (--install):' >&2\n"
                           "echo ' dependency problems - leaving unconfigured' >&2\nexit 1\n",
       "",
       held + "zelto-finder 1.0.4): the package tool failed with exit status 1:  dependency "
              "problems - leaving unconfigured",
       dpkg_run + query},
      {"prompt dismissed", false, installs("1.0.5"), "exit 126\n",
       held + "no zelto-finder): the administrator's authentication was dismissed",
       "pkexec " + tools.dpkg + " -i " + file.string() + "\n" + query},
      {"not authorised", false, installs("1.0.5"),
       "echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n",
       held + "no zelto-finder): the administrator's authentication failed or is not available: "
              "Error executing command as another user: Not authorized",
       "pkexec " + tools.dpkg + " -i " + file.string() + "\n" + query},
  };
  for (const auto& c : cases) {
    fs::remove(db());
    reset(c.dpkg, c.pkexec);
    tools.as_root = c.as_root;
    auto done = updater::install_package(file, next, tools);
    EXPECT_EQ(bool(done), c.error.empty()) << c.name << ": " << (done ? "" : done.error());
    if (!done) {
      EXPECT_EQ(done.error(), c.error) << c.name;
    }
    EXPECT_EQ(log(), c.calls) << c.name;
  }
}

TEST_F(PackageInstall, AnotherPackageIsRefusedBeforeAnythingRuns) {
  struct Case {
    fs::path file;
    std::string error;
  } cases[] = {
      {package("zelto-finder", "1.0.3"),
       "the update's package is zelto-finder 1.0.3 (amd64), not zelto-finder 1.0.5 (amd64)"},
      {package("other-program", "1.0.5"),
       "the update's package is other-program 1.0.5 (amd64), not zelto-finder 1.0.5 (amd64)"},
      {package("zelto-finder", "1.0.5", "arm64"),
       "the update's package is zelto-finder 1.0.5 (arm64), not zelto-finder 1.0.5 (amd64)"},
  };
  reset(installs("1.0.5"));
  for (const auto& c : cases) {
    auto done = updater::install_package(c.file, next, tools);
    ASSERT_FALSE(done) << c.file;
    EXPECT_EQ(done.error(), c.error);
  }
  EXPECT_EQ(log(), "");
}

TEST_F(PackageInstall, InstalledVersion) {
  reset("exit 0\n");
  auto none = updater::installed_version("zelto-finder", tools);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  zf::test::put_file(db(), "deinstall ok config-files\t1.0.4\n");
  none = updater::installed_version("zelto-finder", tools);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  zf::test::put_file(db(), "install ok installed\t1.0.4\n");
  auto held = updater::installed_version("zelto-finder", tools);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, "1.0.4");

  tools.dpkg_query = (root / "missing").string();
  auto broken = updater::installed_version("zelto-finder", tools);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "failed to start " + tools.dpkg_query + ": No such file or directory");
}

}  // namespace
