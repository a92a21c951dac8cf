/*
 * Checks that the application context is built in full from an empty asset table and that the
 * shell gets the same identity, window, policy and command data. It also checks that a failed
 * build ends the process and that a damaged icon is reported as an error.
 */
#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "context/window_icon.hpp"

namespace {

TEST(AppContext, BuildsEveryMember) {
  auto context = zf::build_app_context(shell::AssetTable{});
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->configuration.windows.size(), 1u);

  const auto& package = context->package_info;
  EXPECT_EQ(package.name, "Zelto Finder");
  EXPECT_EQ(package.version, (shell::Version{1, 0, 4, {}, ""}));
  EXPECT_EQ(shell::to_string(package.version), context->configuration.version);
  EXPECT_EQ(package.package_name, "zelto-finder");
  EXPECT_FALSE(package.authors.empty());
  EXPECT_FALSE(package.description.empty());

  ASSERT_TRUE(context->default_window_icon);
  EXPECT_EQ(context->default_window_icon->width, 32u);
  EXPECT_EQ(context->default_window_icon->height, 32u);
  // A decoded 32 by 32 icon holds four bytes per pixel: 32 × 32 × 4 = 4096 bytes.
  EXPECT_EQ(context->default_window_icon->rgba.size(), 32u * 32u * 4u);

  EXPECT_EQ(context->capability.allowed_commands.size(), 114u);
}

TEST(AppContext, HandsTheShellWhatItNeeds) {
  auto shell_context = zf::to_shell_context(zf::create_app_context(shell::AssetTable{}));
  EXPECT_EQ(shell_context.product_name, "Zelto Finder");
  EXPECT_EQ(shell_context.version, "1.0.4");
  EXPECT_EQ(shell_context.identifier, "com.zelto.finder");
  ASSERT_EQ(shell_context.windows.size(), 1u);
  EXPECT_EQ(shell_context.windows[0].label, "main");
  EXPECT_EQ(shell_context.security.csp.size(), 4u);
  EXPECT_TRUE(shell_context.plugin_config.contains("updater"));
  EXPECT_TRUE(shell_context.default_window_icon);
  EXPECT_EQ(shell_context.capability.allowed_commands.size(), 114u);
}

TEST(AppContext, FailedBuildEndsTheProcessWith101) {
  // EXPECT_EXIT runs the call in a child process and matches the last argument against what that
  // process writes to standard error.
  EXPECT_EXIT(zf::context_or_exit(zf::fail("version text does not parse")),
              testing::ExitedWithCode(101),
              "failed to build the application context: version text does not parse");
}

TEST(WindowIcon, DamagedPngIsAnError) {
  // Only a PNG-like header start with a few bytes after it, so decoding has no image to read and
  // must return an error whose text starts with the fixed prefix.
  const unsigned char garbage[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  auto icon = zf::decode_png(garbage);
  ASSERT_FALSE(icon);
  EXPECT_TRUE(icon.error().starts_with("failed to read the icon: ")) << icon.error();
}

}  // namespace
