/*
 * Tests the updater's Debian package path: the helper's location and command line, reading a
 * package through an open descriptor, refusing non-packages and wrong packages before any tool
 * runs, picking the failure line out of tool output, and the install helper's own checks. The
 * PackageInstall fixture builds real packages with dpkg-deb in a scratch folder and writes fake
 * apt-get, dpkg-query and pkexec scripts there. Each fake appends its call to a log file and reads
 * or writes a one-line package database file. Tests then compare the log, the database and the
 * digest that apt-get recorded against what each case expects. Script bodies only take effect when
 * reset or make_tools rewrites the scripts, so a case changes them through reset before it runs
 * anything.
 */
#include "plugins/updater_package.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "plugins/tool_run.hpp"
#include "support/scratch.hpp"
#include "unit/plugins/updater_signing.hpp"

namespace {

using namespace updater_test;
namespace fs = std::filesystem;

// What the helper reads: the head, then the package.
updater::ToolInput input_of(const std::string& head, const std::string& bytes) {
  updater::ToolInput input;
  input.head = head;
  input.bytes = bytes_of(bytes);
  return input;
}

// The signature file as the release step makes it for `version`'s package.
std::string signature_for(const std::string& bytes, const KeyPair& key,
                          const std::string& version) {
  SignOptions options;
  // The trusted comment names the file zelto-finder_<version>_amd64.deb. The helper compares this
  // name with the version it is asked for: a file signed as 1.0.5 but installed as 1.0.6 is
  // refused, as the "another version asked for" case shows.
  options.trusted_comment =
      "timestamp:1700000000\tfile:zelto-finder_" + version + "_amd64.deb\thashed";
  return sign(bytes, key, options).text();
}

// Real Debian packages made by dpkg-deb, the tests' build of the install
// helper (its folder, key and apt-get given here), and fake apt-get,
// dpkg-query and pkexec that log their calls and keep a one-package
// database in a file.
class PackageInstall : public ::testing::Test {
 protected:
  // The helper folder is limited to its owner because the helper refuses a folder that others can
  // write. The database starts at 1.0.4, older than next's 1.0.5, so the helper's downgrade check
  // passes by default. make_tools comes last because the scripts embed these paths.
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directory(helper_root());
    fs::permissions(helper_root(), fs::perms::owner_all);
    set_database("install ok installed\t1.0.4");
    make_tools();
  }

  fs::path bin() const { return root / "bin"; }
  fs::path helper_root() const { return root / "helper"; }
  fs::path db() const { return root / "db"; }
  fs::path log_file() const { return root / "log"; }
  // An empty result means no fake tool ran at all; tests that refuse early assert exactly that.
  std::string log() const {
    return fs::exists(log_file()) ? zf::test::file_text(log_file()) : std::string();
  }
  // Only the fake apt-get writes installed.sha, so an empty result means apt-get never got a file.
  std::string installed_digest() const {
    return fs::exists(root / "installed.sha") ? zf::test::file_text(root / "installed.sha") : "";
  }
  // An empty line: the database knows no such package.
  void set_database(const std::string& line) {
    // An empty file makes the fake dpkg-query fail with "no packages found", the way the real tool
    // answers for an unknown package.
    zf::test::put_file(db(), line.empty() ? "" : line + "\n");
  }

  // The script's first command appends "<name> <arguments>" to the log, then the given body runs.
  // The owner_all permission is what makes it executable. Returns the script's path.
  std::string tool(const fs::path& file, const std::string& name, const std::string& body) {
    zf::test::put_file(
        file, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log_file().string() + "'\n" + body);
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  }

  void make_tools() {
    // apt-get logs the copy it installs by name and keeps its digest and
    // its folder's mode.
    const std::string apt = bin() / "apt-get";
    // The last argument is the package path. It is logged as its base name so the log does not
    // depend on the helper's temporary folder. The script then records the file's sha256 and its
    // folder's octal mode, and runs apt_body last so a body that exits or kills itself still
    // leaves these records.
    zf::test::put_file(apt,
                       "#!/bin/sh\nfor a; do last=$a; done\n"
                       "echo \"apt-get $(echo \"$@\" | sed \"s|$last|$(basename \"$last\")|\")\""
                       " >> '" +
                           log_file().string() +
                           "'\n"
                           "sha256sum < \"$last\" | cut -d' ' -f1 > '" +
                           (root / "installed.sha").string() +
                           "'\n"
                           "stat -c %a \"$(dirname \"$last\")\" > '" +
                           (root / "installed.mode").string() + "'\n" + apt_body);
    fs::permissions(apt, fs::perms::owner_all);
    // The fake prints the whole database whatever it is asked. $3 is the package name, because the
    // call is --show, --showformat=… and then the name.
    tool(bin() / "dpkg-query", "dpkg-query",
         "if [ -s '" + db().string() + "' ]; then cat '" + db().string() +
             "'; else echo \"dpkg-query: no packages found matching $3\" >&2; exit 1; fi\n");
    tools.dpkg_query = (bin() / "dpkg-query").string();
    tools.pkexec = tool(root / "pkexec", "pkexec", pkexec_body);
    // The helper gets the test's settings through its environment, which
    // the package tools' runner does not pass on.
    tools.helper = (root / "install-update").string();
    // ZF_TEST_UPDATE_HELPER is a string literal joined at compile time. The wrapper sets the three
    // variables only for the exec'd helper and passes on its arguments. exec keeps standard input,
    // so the head and package bytes written to the wrapper reach the helper.
    zf::test::put_file(tools.helper, "#!/bin/sh\nZF_TEST_HELPER_ROOT='" + helper_root().string() +
                                         "' ZF_TEST_HELPER_BIN='" + bin().string() +
                                         "' ZF_TEST_HELPER_PUBKEY='" + key.config_pubkey() +
                                         "' exec '" ZF_TEST_UPDATE_HELPER "' \"$@\"\n");
    fs::permissions(tools.helper, fs::perms::owner_all);
  }

  // apt-get that records `version` as installed.
  std::string installs(const std::string& version) {
    // Writes a status line with a tab, the same shape set_database uses. Both the helper's and the
    // updater's dpkg-query calls then see `version` as installed.
    return "printf 'install ok installed\\t" + version + "\\n' > '" + db().string() + "'\n";
  }

  // The tree and file names include name, version and architecture, so each different package gets
  // its own tree, and the same arguments rebuild the same path. --root-owner-group makes root the
  // owner without fakeroot. -z0 keeps the 256 KiB of notes uncompressed, so the file has real
  // size. The path is returned even if dpkg-deb failed; that failure is only reported through
  // EXPECT.
  fs::path package(const std::string& name, const std::string& version,
                   const std::string& architecture = "amd64") {
    const auto tree = root / ("tree-" + name + version + architecture);
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr/share/doc" / name);
    // Some size, as a real package has.
    zf::test::put_file(tree / "usr/share/doc" / name / "notes",
                       std::string(256 * 1024, 'n') + version + architecture);
    zf::test::put_file(tree / "DEBIAN" / "control",
                       "Package: " + name + "\nVersion: " + version +
                           "\nArchitecture: " + architecture +
                           "\nMaintainer: Test <test@zelto.example>\nDescription: test\n");
    const auto file = root / (name + "_" + version + "_" + architecture + ".deb");
    const std::string command = "dpkg-deb -Zgzip -z0 --root-owner-group --build '" + tree.string() +
                                "' '" + file.string() + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
  }

  // Removes the log and digest so each case sees only its own calls. The database is left alone;
  // cases set it themselves.
  void reset(const std::string& apt, const std::string& pkexec = "exec \"$@\"\n") {
    apt_body = apt;
    pkexec_body = pkexec;
    fs::remove(log_file());
    fs::remove(root / "installed.sha");
    make_tools();
  }

  // A download as the updater holds it: an open file and its bytes.
  struct Download {
    // Holds the bytes the updater verified; the signature is made over these, not over whatever
    // the file holds later.
    std::string bytes;
    std::string signature;
    int fd = -1;
    ~Download() {
      if (fd >= 0) ::close(fd);
    }
    // A view that borrows the descriptor; Download keeps it open until it is destroyed.
    updater::VerifiedDownload view() const {
      return {.fd = fd, .bytes = bytes_of(bytes), .signature_file = signature};
    }
  };
  // The bytes are read and signed first, then the file is opened. The descriptor stays on this
  // file even if another file is later renamed over its path.
  void hold(Download& download, const fs::path& file, const std::string& version) {
    download.bytes = zf::test::file_text(file);
    download.signature = signature_for(download.bytes, key, version);
    download.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(download.fd, 0);
  }

  // The first 64 characters of sha256sum's output are the hex digest. A newline is added to match
  // installed.sha, which cut writes with a trailing newline.
  static std::string digest(const fs::path& file) {
    auto run = updater::run_tool({"/usr/bin/sha256sum", file.string()});
    EXPECT_TRUE(run);
    return run->output.substr(0, 64) + "\n";
  }

  zf::test::TempDir scratch;
  fs::path root = scratch.path();
  KeyPair key;
  std::string apt_body = "exit 0\n";
  std::string pkexec_body = "exec \"$@\"\n";
  // Running as root by default means install_command leaves out pkexec, as the command-line test
  // checks.
  updater::PackageTools tools = [] {
    updater::PackageTools t;
    t.as_root = true;
    return t;
  }();
  const updater::Package next{"zelto-finder", "1.0.5", "amd64"};
};

TEST_F(PackageInstall, TheHelperAndItsCommandLine) {
  EXPECT_EQ(updater::package_file_name(next), "zelto-finder_1.0.5_amd64.deb");
  // The helper's place is derived from the package name alone.
  EXPECT_EQ(updater::helper_path("zelto-finder"), "/usr/libexec/zelto-finder/install-update");
  EXPECT_EQ(updater::system_package_tools("zelto-finder").helper,
            "/usr/libexec/zelto-finder/install-update");
  EXPECT_EQ(updater::install_command("1.0.5", {.helper = "/h", .as_root = true}),
            (std::vector<std::string>{"/h", "1.0.5"}));
  EXPECT_EQ(updater::install_command("1.0.5", {.helper = "/h", .as_root = false}),
            (std::vector<std::string>{"/usr/bin/pkexec", "/h", "1.0.5"}));
  // The head is the text's length in decimal, a newline, then the text: "four" has 4 characters,
  // giving "4\nfour".
  EXPECT_EQ(updater::helper_input_head("four"), "4\nfour");
}

TEST_F(PackageInstall, APackageIsReadThroughItsDescriptorWhateverItsNameIsNow) {
  const auto file = package("zelto-finder", "1.0.5");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The 1.0.3 package now sits at the path, yet the read below still finds 1.0.5, because it reads
  // through the descriptor opened on the old file.
  fs::rename(package("zelto-finder", "1.0.3"), file);
  auto read = updater::read_package(fd, tools);
  ::close(fd);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, next);
}

TEST_F(PackageInstall, AnythingButADebianPackageIsRefusedBeforeAnythingRuns) {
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
  // Each case goes through both the format check alone and the whole install. The log is checked
  // once after the loop and must stay empty, proving no tool ran for any case.
  for (const auto& c : cases) {
    EXPECT_FALSE(updater::check_package_format(bytes_of(c.bytes))) << c.name;
    const auto file = root / "download";
    zf::test::put_file(file, c.bytes);
    Download download;
    hold(download, file, "1.0.5");
    auto done = updater::install_package(download.view(), next, tools);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), "the update is not a Debian package") << c.name;
  }
  EXPECT_EQ(log(), "");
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
  // With apt-get set to install, a package that slipped through would leave a line in the log; the
  // empty log below shows none did.
  reset(installs("1.0.5"));
  for (const auto& c : cases) {
    Download download;
    hold(download, c.file, "1.0.5");
    auto done = updater::install_package(download.view(), next, tools);
    ASSERT_FALSE(done) << c.file;
    EXPECT_EQ(done.error(), c.error);
  }
  EXPECT_EQ(log(), "");
}

// What apt, dpkg and pkexec really write when an install fails; the line
// that says why is given, never a file name or an empty text.
TEST(UpdaterFailureReason, TheLineThatSaysWhy) {
  struct Case {
    std::string name;
    std::string output;
    std::string reason;
  } cases[] = {
      {"a missing dependency",
       "Reading package lists...\nBuilding dependency tree...\nReading state information...\n"
       "Some packages could not be installed. This may mean that you have\n"
       "requested an impossible situation or if you are using the unstable\n"
       "The following information may help to resolve the situation:\n\n"
       "The following packages have unmet dependencies:\n"
       " zelto-finder : Depends: zf-missing-dependency but it is not installable\n"
       "E: Unable to correct problems, you have held broken packages.\n",
       "zelto-finder : Depends: zf-missing-dependency but it is not installable"},
      {"a failing pre-installation script",
       "Preparing to unpack .../zelto-finder_1.0.5_amd64.deb ...\n"
       "dpkg: error processing archive /var/cache/zelto-finder/update-Ab12Cd/"
       "zelto-finder_1.0.5_amd64.deb (--unpack):\n"
       " new zelto-finder package pre-installation script subprocess returned error exit "
       "status 1\n"
       "Errors were encountered while processing:\n"
       " /var/cache/zelto-finder/update-Ab12Cd/zelto-finder_1.0.5_amd64.deb\n"
       "E: Sub-process /usr/bin/dpkg returned an error code (1)\n",
       "new zelto-finder package pre-installation script subprocess returned error exit status 1"},
      {"a corrupt archive",
       "dpkg-deb (subprocess): decompressing archive '/var/cache/x.deb' (size=3) member "
       "'data.tar': lzma error: compressed data is corrupt\n"
       "dpkg-deb: error: <decompress> subprocess returned error exit status 2\n"
       "dpkg: error processing archive /var/cache/x.deb (--unpack):\n"
       " cannot copy extracted data for './usr/bin/zelto-finder' to "
       "'/usr/bin/zelto-finder.dpkg-new': unexpected end of file or stream\n",
       "dpkg-deb: error: <decompress> subprocess returned error exit status 2"},
      {"dpkg-deb on its own",
       "dpkg-deb (subprocess): cannot read archive member: Is a directory\n"
       "dpkg: error processing archive /c/f.deb (--unpack):\n",
       "dpkg-deb (subprocess): cannot read archive member: Is a directory"},
      {"a held lock",
       "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 7 (apt-get)\n"
       "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another "
       "process using it?\n",
       "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 7 (apt-get)"},
      {"the helper's own refusal",
       "install-update: the update's signature does not match the downloaded file\n",
       "the update's signature does not match the downloaded file"},
      {"dpkg killed under apt",
       "Preparing to unpack .../zelto-finder_1.0.5_amd64.deb ...\n"
       "E: Sub-process /usr/bin/dpkg was killed by signal (Killed)\n",
       "E: Sub-process /usr/bin/dpkg was killed by signal (Killed)"},
      {"pkexec", "Error executing command as another user: Not authorized\n\n",
       "Error executing command as another user: Not authorized"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::failure_reason(c.output), c.reason) << c.name;
}

TEST_F(PackageInstall, InstallsThroughTheHelperAndTheDatabaseDecides) {
  const auto file = package("zelto-finder", "1.0.5");
  const std::string apt =
      "apt-get install --yes --no-remove --no-install-recommends -o Dpkg::Use-Pty=0 -o "
      "DPkg::Lock::Timeout=120 zelto-finder_1.0.5_amd64.deb\n";
  // The showformat holds a real tab and newline, so the logged call spans two lines.
  const std::string query = "dpkg-query --show --showformat=${Status}\t${Version}\n zelto-finder\n";
  const std::string pkexec = "pkexec " + tools.helper + " 1.0.5\n";
  const std::string held = "the update to 1.0.5 was not installed (the package database holds ";
  struct Case {
    std::string name;
    bool as_root;
    std::string apt;
    std::string pkexec;
    std::string error;  // empty: installed
    // In the "prompt dismissed" and "not authorised" cases this is only the query: pkexec failed,
    // so the helper never ran and only the updater's own check is logged.
    std::string calls;  // after the helper's own look at the database
  } cases[] = {
      {"as root", true, installs("1.0.5"), "", "", apt + query},
      {"through pkexec", false, installs("1.0.5"), "exec \"$@\"\n", "", apt + query},
      {"exits 0 without installing", true, "exit 0\n", "",
       held + "zelto-finder 1.0.4): the package tool ended without installing it", apt + query},
      {"refuses a missing dependency", true,
       "echo 'The following packages have unmet dependencies:'\n"
       "echo ' zelto-finder : Depends: zf-missing but it is not installable'\n"
       "echo 'E: Unable to correct problems, you have held broken packages.' >&2\nexit 100\n",
       "",
       held + "zelto-finder 1.0.4): zelto-finder : Depends: zf-missing but it is not installable",
       apt + query},
      {"a failing maintainer script", true,
       "printf 'install ok half-configured\\t1.0.5\\n' > '" + db().string() +
           "'\necho 'dpkg: error processing package zelto-finder (--configure):'\n"
           "echo ' installed zelto-finder package post-installation script subprocess returned "
           "error exit status 1'\necho 'E: Sub-process /usr/bin/dpkg returned an error code "
           "(1)'\nexit 100\n",
       "",
       held + "zelto-finder 1.0.5 half-configured): installed zelto-finder package "
              "post-installation script subprocess returned error exit status 1",
       apt + query},
      {"apt killed", true, "kill -KILL $$\n", "",
       held + "zelto-finder 1.0.4): apt-get was ended by signal 9 (Killed)", apt + query},
      {"prompt dismissed", false, installs("1.0.5"), "exit 126\n",
       held + "zelto-finder 1.0.4): the administrator's authentication was dismissed", query},
      {"not authorised", false, installs("1.0.5"),
       "echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n",
       held + "zelto-finder 1.0.4): the administrator's authentication failed or is not "
              "available: Error executing command as another user: Not authorized",
       query},
  };
  // The database is reset to 1.0.4 for every case because earlier cases' apt-get bodies rewrite
  // it.
  for (const auto& c : cases) {
    set_database("install ok installed\t1.0.4");
    reset(c.apt, c.pkexec);
    tools.as_root = c.as_root;
    Download download;
    hold(download, file, "1.0.5");
    auto done = updater::install_package(download.view(), next, tools);
    EXPECT_EQ(bool(done), c.error.empty()) << c.name << ": " << (done ? "" : done.error());
    if (!done) {
      EXPECT_EQ(done.error(), c.error) << c.name;
    }
    // pkexec, then the helper's downgrade check, then apt and the updater's
    // own look at the database.
    const std::string helper_query = c.calls == query ? "" : query;
    EXPECT_EQ(log(), (c.as_root ? "" : pkexec) + helper_query + c.calls) << c.name;
    // When apt-get ran, the file it got must match the package byte for byte and sit in a folder
    // of mode 700.
    if (c.calls != query) {
      EXPECT_EQ(installed_digest(), digest(file)) << c.name;
      EXPECT_EQ(zf::test::file_text(root / "installed.mode"), "700\n") << c.name;
    }
    // The helper's copy is gone however it ended.
    EXPECT_TRUE(fs::is_empty(helper_root())) << c.name;
  }
}

// A process of the user renames its own package over the download while the
// administrator's prompt is open: what is installed is what was verified.
TEST_F(PackageInstall, APackageSwappedInWhileThePromptIsOpenIsNotInstalled) {
  const auto downloads = root / "downloads";
  fs::create_directory(downloads);
  const auto file = downloads / "download-1-abcdef";
  // Opened by hold below before the swap, so the descriptor and the bytes are those of the good
  // package.
  fs::copy_file(package("zelto-finder", "1.0.5"), file);
  const auto good = digest(file);
  const auto evil = root / "evil.deb";
  fs::copy_file(package("zelto-finder", "1.0.5", "amd64"), evil);
  // Appended bytes give the swapped file the same package name and version but a different digest.
  zf::test::put_file(evil, zf::test::file_text(evil) + "evil");
  Download download;
  hold(download, file, "1.0.5");
  // The fake pkexec moves the other file over the download before starting the helper, that is,
  // while the prompt would be open.
  reset(installs("1.0.5"), "mv '" + evil.string() + "' '" + file.string() + "'\nexec \"$@\"\n");
  tools.as_root = false;
  auto done = updater::install_package(download.view(), next, tools);
  ASSERT_TRUE(done) << done.error();
  EXPECT_NE(digest(file), good);  // the swap happened
  EXPECT_EQ(installed_digest(), good);
}

// The helper trusts nothing of its caller's: it checks the copy it keeps
// against its own key, the version asked for and the installed version.
TEST_F(PackageInstall, TheHelperChecksItsOwnCopy) {
  const std::string good = zf::test::file_text(package("zelto-finder", "1.0.5"));
  const std::string older = zf::test::file_text(package("zelto-finder", "1.0.3"));
  // Wraps a signature made for `version` into the head format the helper reads.
  auto signed_for = [&](const std::string& bytes, const std::string& version) {
    return updater::helper_input_head(signature_for(bytes, key, version));
  };
  KeyPair stranger;
  struct Case {
    std::string name;
    std::string version;
    std::string head;
    std::string bytes;
    std::string error;
    // Every case but the downgrade one uses 1.0.4, so the helper's refusal comes from the check
    // under test.
    std::string database = "install ok installed\t1.0.4";
  } cases[] = {
      {"altered on the way", "1.0.5", signed_for(good, "1.0.5"), good + "x",
       "the update's signature does not match the downloaded file"},
      {"another key", "1.0.5", updater::helper_input_head(signature_for(good, stranger, "1.0.5")),
       good, "the update was signed with the key "},
      {"another version asked for", "1.0.6", signed_for(good, "1.0.5"), good,
       "the update's signature is for the file zelto-finder_1.0.5_amd64.deb, not for "
       "zelto-finder_1.0.6_amd64.deb"},
      {"another package inside", "1.0.5", signed_for(older, "1.0.5"), older,
       "the update's package is zelto-finder 1.0.3 (amd64), not zelto-finder 1.0.5 (amd64)"},
      {"not newer than the installed", "1.0.5", signed_for(good, "1.0.5"), good,
       "zelto-finder 1.0.5 is installed, which is not older than 1.0.5",
       "install ok installed\t1.0.5"},
      {"no signature", "1.0.5", "", good, "the update's signature is missing"},
      {"a path for a version", "../../1.0.5", signed_for(good, "1.0.5"), good,
       "not a release version: ../../1.0.5"},
  };
  for (const auto& c : cases) {
    set_database(c.database);
    // If the helper wrongly went ahead, apt-get would install c.version and leave a line in the
    // log, which the check below looks for.
    reset(installs(c.version));
    // The helper is run directly with the head and bytes on standard input, skipping
    // install_package's own checks, so only the helper's checks stand between the input and
    // apt-get.
    auto run = updater::run_tool({tools.helper, c.version}, input_of(c.head, c.bytes));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status, 1) << c.name;
    EXPECT_TRUE(updater::failure_reason(run->output).starts_with(c.error))
        << c.name << ": " << run->output;
    EXPECT_EQ(log().find("apt-get"), std::string::npos) << c.name;
    EXPECT_TRUE(fs::is_empty(helper_root())) << c.name;
  }

  // Its folder must be one that only it may write.
  fs::permissions(helper_root(), fs::perms::others_write, fs::perm_options::add);
  auto run = updater::run_tool({tools.helper, "1.0.5"}, input_of(signed_for(good, "1.0.5"), good));
  ASSERT_TRUE(run);
  EXPECT_EQ(updater::failure_reason(run->output),
            helper_root().string() + " is not a folder that only the administrator can write");
  EXPECT_EQ(log().find("apt-get"), std::string::npos);
}

TEST_F(PackageInstall, WhatTheDatabaseHolds) {
  // An empty database makes dpkg-query fail, yet package_state succeeds with no package. A package
  // with only its config files left also counts as none.
  set_database("");
  auto none = updater::package_state("zelto-finder", tools);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  set_database("deinstall ok config-files\t1.0.4");
  none = updater::package_state("zelto-finder", tools);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // A half-configured package is reported with its state but does not count as installed.
  set_database("install ok half-configured\t1.0.5");
  auto half = updater::package_state("zelto-finder", tools);
  ASSERT_TRUE(half && *half);
  EXPECT_EQ((*half)->state, "half-configured");
  EXPECT_FALSE((*half)->installed());
  set_database("install ok installed\t1.0.4");
  auto held = updater::package_state("zelto-finder", tools);
  ASSERT_TRUE(held && *held) << held.error();
  EXPECT_EQ((*held)->version, "1.0.4");
  EXPECT_TRUE((*held)->installed());

  // A dpkg-query that cannot be started is an error, unlike an unknown package, and the message
  // carries the system's reason.
  tools.dpkg_query = (root / "missing").string();
  auto broken = updater::package_state("zelto-finder", tools);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "failed to start " + tools.dpkg_query + ": No such file or directory");
}

}  // namespace
