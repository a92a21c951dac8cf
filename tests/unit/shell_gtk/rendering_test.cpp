// The GPU check that picks how the web views paint: only a render node
// counts; a display-only card, other files and a missing folder do not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gtk/rendering.hpp"
#include "support/scratch.hpp"

namespace gtk_test {
namespace {

namespace fs = std::filesystem;
using shell::gtk::has_render_node;

TEST(Rendering, OnlyARenderNodeCountsAsAGpu) {
  zf::test::TempDir dri("zf-dri");
  EXPECT_FALSE(has_render_node(dri.path()));
  std::ofstream(dri.path() / "card0") << "";
  fs::create_directory(dri.path() / "by-path");
  EXPECT_FALSE(has_render_node(dri.path()));
  std::ofstream(dri.path() / "renderD128") << "";
  EXPECT_TRUE(has_render_node(dri.path()));
  EXPECT_FALSE(has_render_node(dri.path() / "missing"));
}

}  // namespace
}  // namespace gtk_test
