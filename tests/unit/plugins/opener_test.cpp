/*
 * Tests opening a URL through shell::opener::open_url with a recording launcher in place of a real
 * one. The cases cover which URLs the capability's scope admits, the normalised form handed to the
 * launcher, and how a missing scope, a chosen program and a launcher failure are reported. Each
 * case gets a fresh Recorder, so the opened list shows exactly what that one call launched.
 */
#include "plugins/opener.hpp"

#include <gtest/gtest.h>

namespace {

using shell::Json;

// The opener's global scope as the capability grants it.
shell::CommandScope opener_scope() {
  shell::CommandScope scope;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    scope.allow.push_back({{"url", pattern}});
  return scope;
}

struct Recorder {
  std::vector<std::string> opened;
  // The returned launcher captures this, so the Recorder must outlive it; every call is recorded
  // and succeeds.
  shell::opener::Launcher launcher() {
    return [this](const std::string& uri) -> shell::Status {
      opened.push_back(uri);
      return {};
    };
  }
};

TEST(Opener, OpensOnlyUrlsInsideTheGlobalScope) {
  const auto scope = opener_scope();
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // none: refused
  } cases[] = {
      {"http://192.168.1.20:8080/", "http://192.168.1.20:8080/"},
      {"https://www.example.com/privacy", "https://www.example.com/privacy"},
      {"HTTPS://Example.COM:443/a/../b", "https://example.com/b"},
      {"mailto:support@example.com", "mailto:support@example.com"},
      {"tel:+4912345", "tel:+4912345"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"ftp://example.com/x", std::nullopt},
      {"smb://server/share", std::nullopt},
      {"/relative/path", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    // The null second argument means no chosen program.
    auto done = shell::opener::open_url(c.url, nullptr, &scope, recorder.launcher());
    if (c.opened) {
      ASSERT_TRUE(done) << c.url << ": " << done.error();
      EXPECT_EQ(recorder.opened, std::vector<std::string>{*c.opened}) << c.url;
    } else {
      ASSERT_FALSE(done) << c.url;
      EXPECT_EQ(done.error(), "url not allowed by the scope: " + c.url);
      EXPECT_TRUE(recorder.opened.empty()) << c.url;
    }
  }
}

TEST(Opener, RefusesWithoutAScopeOrWithAChosenProgram) {
  Recorder recorder;
  auto none =
      shell::opener::open_url("https://example.com/", nullptr, nullptr, recorder.launcher());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "url not allowed by the scope: https://example.com/");

  const auto scope = opener_scope();
  // A chosen program is refused even for a URL inside the scope, before the launcher is reached.
  auto with =
      shell::opener::open_url("https://example.com/", "/bin/sh", &scope, recorder.launcher());
  ASSERT_FALSE(with);
  EXPECT_EQ(with.error(), "opening a URL with a chosen program is not supported");
  EXPECT_TRUE(recorder.opened.empty());
}

TEST(Opener, ALauncherFailureIsTheError) {
  const auto scope = opener_scope();
  // The launcher's error text comes back unchanged.
  auto failed = shell::opener::open_url(
      "https://example.com/", nullptr, &scope,
      [](const std::string&) -> shell::Status { return shell::fail("no browser"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no browser");
}

}  // namespace
