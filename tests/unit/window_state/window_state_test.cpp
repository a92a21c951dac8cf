/*
 * Exercises the window-state module piece by piece: the JSON forms of WindowState, rounding stored
 * doubles to physical pixels, capturing geometry from a FakeWindow, the event listener that keeps
 * a shared cache, saving that cache through a store, and restoring a saved value onto a window
 * fitted to its monitors. The fixture builds a WindowStateContext from three parts: the shared
 * cache, a find_window lookup that knows only the fixture's `main` window, and an open_store that
 * opens settings.json through a StoreRegistry. The usual order is that seed_window_state captures
 * the current geometry into the cache, on_main_window_event keeps it current, and a focus-loss
 * event or save_window_state writes it out. Restore cases open settings.json through a registry of
 * their own, created right after the file is written.
 */
#include "window_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/config_home.hpp"
#include "support/log_capture.hpp"
#include "unit/window_state/fake_window.hpp"

namespace zf::window_state {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::WindowEvent;
using test::FakeWindow;
using test::work_area;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// The listener captures the window itself; what an event carries plays no part.
const WindowEvent kMoved = WindowEvent::moved({});
const WindowEvent kResized = WindowEvent::resized({});
const WindowEvent kFocusLost = WindowEvent::focus(false);
// A global object that the close-request event in the listener cases is built from.
shell::CloseRequest close_request;

class WindowStateTest : public ::testing::Test {
 protected:
  // Tests reassign the context's members freely: open_store is swapped to inject a store failure
  // or a new registry, and `main` is replaced to hide the main window.
  WindowStateTest() {
    context.cache = cache;
    // The lookup reads `main` at call time. Once a test points `main` at a window labelled
    // "about", only that label matches, and a lookup for the main window finds nothing.
    context.find_window = [this](std::string_view label) -> std::shared_ptr<shell::Window> {
      return label == main->label() ? main : nullptr;
    };
    context.open_store = [this] { return registry.open(settings()); };
  }

  fs::path settings() const { return home.app_dir() / "settings.json"; }
  // Yields nullopt both when settings.json is absent and when it lacks "window.main".
  // EXPECT_FALSE(stored()) therefore means nothing has been written for the main window.
  std::optional<Json> stored() const {
    if (!fs::exists(settings())) return std::nullopt;
    const auto file = Json::parse(zf::test::file_text(settings()));
    if (!file.contains("window.main")) return std::nullopt;
    return file["window.main"];
  }
  void put_stored(const Json& value) {
    zf::test::put_file(settings(), Json({{"window.main", value}}).dump());
  }
  // A failed lock, as after poison(), is reported as a test failure and read as an empty cache.
  std::optional<WindowState> cached() {
    auto guard = cache->state.lock();
    EXPECT_TRUE(guard);
    return guard ? **guard : std::nullopt;
  }
  // Writes through the lock without checking the guard, so tests call it only while the lock is
  // healthy.
  void set_cache(std::optional<WindowState> state) { **cache->state.lock() = state; }
  // Returns only the messages, but also checks that every warning carries the window_state log
  // target.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& line : log.at(log::Level::Warn)) {
      EXPECT_EQ(line.target, "zelto_finder_lib::window_state");
      out.push_back(line.message);
    }
    return out;
  }

  zf::test::ConfigHome home;
  zf::test::LogCapture log;
  shell::store::StoreRegistry registry{1h};
  std::shared_ptr<WindowStateCache> cache = std::make_shared<WindowStateCache>();
  // The capture cases below show that a default FakeWindow reports 100,50 800x600 and is neither
  // minimized, maximized nor fullscreen.
  std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();
  WindowStateContext context;
};

// ---- JSON forms ----

TEST(WindowStateValue, WrittenWithAscendingKeysAndFloatingPointNumbers) {
  // Every number is written as a double, so the integer 800 comes out as 800.0, and keys come out
  // sorted whatever order the struct uses.
  const Json value = window_state_to_value({-8, 20, 800, 600, false});
  EXPECT_EQ(value.dump(), R"({"height":600.0,"maximized":false,"width":800.0,"x":-8.0,"y":20.0})");
  EXPECT_EQ(window_state_to_value({0, 0, 1, 1, true}).dump(),
            R"({"height":1.0,"maximized":true,"width":1.0,"x":0.0,"y":0.0})");
}

// The object form accepts keys in any order, integers or floats, and extra keys. The array form
// needs exactly five elements. A missing field is reported in x, y, width, height, maximized
// order: {"x":1,"y":2,"height":3} names width even though maximized is missing too. A present
// field of the wrong type wins over an absent one, so {"height":null,"maximized":false} names
// height, not the missing x. null counts as a wrong type, not as a missing field.
TEST(WindowStateValue, ReadsBothFormsAndNamesWhatIsWrong) {
  const WindowState want{10, -20, 800, 600, true};
  struct Case {
    std::string json;
    std::optional<WindowState> state;
    std::string error;
  } cases[] = {
      {R"({"maximized":true,"height":600,"y":-20,"width":800.0,"x":10})", want, ""},
      {R"({"x":10,"y":-20,"width":800,"height":600,"maximized":true,"extra":[1]})", want, ""},
      {R"({"x":10.5,"y":-20.25,"width":1e3,"height":600,"maximized":false})",
       WindowState{10.5, -20.25, 1000, 600, false}, ""},
      {R"([10, -20, 800, 600, true])", want, ""},
      {R"({"x":10,"width":800,"height":600,"maximized":true})", std::nullopt, "missing field `y`"},
      {R"({"maximized":true})", std::nullopt, "missing field `x`"},
      {R"({"x":1,"y":2,"height":3})", std::nullopt, "missing field `width`"},
      {R"({"x":1,"y":2,"width":3,"height":4})", std::nullopt, "missing field `maximized`"},
      {R"({})", std::nullopt, "missing field `x`"},
      {R"([10, -20, 800, 600])", std::nullopt,
       "invalid length 4, expected struct WindowState with 5 elements"},
      {R"([])", std::nullopt, "invalid length 0, expected struct WindowState with 5 elements"},
      {R"([10, -20, 800, 600, true, 1])", std::nullopt,
       "invalid length 6, expected struct WindowState with 5 elements"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct WindowState"},
      {R"("x")", std::nullopt, "invalid type: a string, expected struct WindowState"},
      {R"(800)", std::nullopt, "invalid type: a number, expected struct WindowState"},
      {R"(true)", std::nullopt, "invalid type: a boolean, expected struct WindowState"},
      {R"({"x":"10","y":0,"width":1,"height":1,"maximized":false})", std::nullopt,
       "invalid type for field `x`: a string, expected a number"},
      {R"({"x":0,"y":0,"width":1,"height":1,"maximized":1})", std::nullopt,
       "invalid type for field `maximized`: a number, expected a boolean"},
      {R"({"height":null,"maximized":false})", std::nullopt,
       "invalid type for field `height`: null, expected a number"},
      {R"([0, 0, 1, 1, "yes"])", std::nullopt,
       "invalid type for field `maximized`: a string, expected a boolean"},
      {R"({"x":)", std::nullopt, "syntax error at byte 6"},
      {std::string(300, '[') + std::string(300, ']'), std::nullopt,
       "nested deeper than 256 levels"},
  };
  // Cases with a state must parse to exactly that state; the others must fail with exactly the
  // given message.
  for (const auto& c : cases) {
    auto read = window_state_from_text(c.json);
    if (c.state) {
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *c.state) << c.json;
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error(), c.error) << c.json;
    }
  }
}

// The second value uses the int32 and uint32 limits, which a double holds exactly, so dumping and
// parsing loses nothing.
TEST(WindowStateValue, WrittenFormReadsBack) {
  for (const WindowState& s : {WindowState{-8, -8, 1, 1, false},
                               WindowState{-2147483648.0, 2147483647.0, 4294967295.0, 7, true}})
    EXPECT_EQ(window_state_from_value(Json::parse(window_state_to_value(s).dump())), s);
}

// ---- rounding ----

TEST(PhysicalRounding, NearestWithHalvesAwayFromZeroSaturating) {
  // Lengths round to nearest with halves away from zero (2.5 gives 3, 2.4999 gives 2). Negatives,
  // -0.5, -inf and NaN give 0. Anything above 4294967295 saturates there: 4294967294.5 rounds up
  // to the maximum, and 1e20 and inf clamp to it.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Length {
    double in;
    std::uint32_t out;
  } lengths[] = {
      {800, 800},
      {0.5, 1},
      {1.5, 2},
      {2.5, 3},
      {2.4999, 2},
      {-0.4, 0},
      {-0.5, 0},
      {-3, 0},
      {-inf, 0},
      {nan, 0},
      {4294967294.4, 4294967294u},
      {4294967294.5, 4294967295u},
      {4294967295.0, 4294967295u},
      {4294967296.0, 4294967295u},
      {1e20, 4294967295u},
      {inf, 4294967295u},
  };
  for (const auto& c : lengths) EXPECT_EQ(to_physical_length(c.in), c.out) << c.in;

  // Coordinates round the same way on both signs (-0.5 gives -1, -2.5 gives -3) and saturate at
  // both int32 ends. NaN gives 0. The minimum is written -2147483647 - 1 because 2147483648 does
  // not fit an int literal before negation.
  struct Coordinate {
    double in;
    std::int32_t out;
  } coordinates[] = {
      {-8, -8},
      {0.5, 1},
      {-0.5, -1},
      {-2.5, -3},
      {2.5, 3},
      {-0.4, 0},
      {2147483646.5, 2147483647},
      {2147483647.0, 2147483647},
      {2147483648.0, 2147483647},
      {-2147483647.5, -2147483647 - 1},
      {-2147483648.6, -2147483647 - 1},
      {-1e20, -2147483647 - 1},
      {1e20, 2147483647},
      {nan, 0},
  };
  for (const auto& c : coordinates) EXPECT_EQ(to_physical_coordinate(c.in), c.out) << c.in;
}

// ---- capture ----

TEST(CaptureWindowState, FollowsTheQueryOrder) {
  // Capture returns nullopt, which is no geometry but not an error, for minimized, fullscreen or
  // zero-area windows, and an error containing "failed" when a query fails. The two ordering cases
  // show that a minimized window stops before is_fullscreen is asked and a zero-area window stops
  // before is_maximized. A failure in a later query then goes unreported.
  struct Case {
    const char* name;
    void (*setup)(FakeWindow&);
    std::optional<WindowState> want;  // when it succeeds
    // When set, the capture must fail and `want` is not checked.
    bool error = false;
  } cases[] = {
      {"normal", [](FakeWindow&) {}, WindowState{100, 50, 800, 600, false}},
      {"maximized",
       [](FakeWindow& w) {
         w.maximized = true;
         w.position = {-8, -8};
         w.size = {1936, 1056};
       },
       WindowState{-8, -8, 1936, 1056, true}},
      {"extremes",
       [](FakeWindow& w) {
         w.position = {-2147483647 - 1, 2147483647};
         w.size = {4294967295u, 1};
       },
       WindowState{-2147483648.0, 2147483647.0, 4294967295.0, 1, false}},
      {"minimized", [](FakeWindow& w) { w.minimized = true; }, std::nullopt},
      {"fullscreen", [](FakeWindow& w) { w.fullscreen = true; }, std::nullopt},
      {"no width",
       [](FakeWindow& w) {
         w.size = {0, 600};
       },
       std::nullopt},
      {"no height",
       [](FakeWindow& w) {
         w.size = {800, 0};
       },
       std::nullopt},
      {"minimized before the fullscreen query",
       [](FakeWindow& w) {
         w.minimized = true;
         // `failing` names the FakeWindow queries and operations that report failure.
         w.failing = {"is_fullscreen", "outer_position"};
       },
       std::nullopt},
      {"no area before the maximized query",
       [](FakeWindow& w) {
         w.size = {0, 0};
         w.failing = {"is_maximized"};
       },
       std::nullopt},
      {"is_minimized fails", [](FakeWindow& w) { w.failing = {"is_minimized"}; }, {}, true},
      {"is_fullscreen fails", [](FakeWindow& w) { w.failing = {"is_fullscreen"}; }, {}, true},
      {"outer_position fails", [](FakeWindow& w) { w.failing = {"outer_position"}; }, {}, true},
      {"inner_size fails", [](FakeWindow& w) { w.failing = {"inner_size"}; }, {}, true},
      {"is_maximized fails", [](FakeWindow& w) { w.failing = {"is_maximized"}; }, {}, true},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    c.setup(window);
    auto capture = capture_window_state(window);
    if (c.error) {
      ASSERT_FALSE(capture) << c.name;
      EXPECT_THAT(capture.error(), HasSubstr("failed")) << c.name;
    } else {
      ASSERT_TRUE(capture) << c.name << ": " << capture.error();
      EXPECT_EQ(*capture, c.want) << c.name;
    }
  }
}

// ---- the listener ----

TEST_F(WindowStateTest, MovesAndResizesKeepTheCache) {
  // Cache rules as the cases show them. An empty cache takes any capture whole, even a maximized
  // one. With a cache, a maximized capture changes only the flag, keeping the normal geometry. A
  // resize takes everything. A move is taken only when the inner size equals the cached size.
  // Minimized, fullscreen and failed captures, and focus-gained, close and destroyed events, leave
  // the cache as it was.
  const WindowState normal{100, 50, 800, 600, false};
  struct Case {
    const char* name;
    std::optional<WindowState> before;
    void (*setup)(FakeWindow&);
    WindowEvent event;
    std::optional<WindowState> after;
  } cases[] = {
      {"first capture, even maximized", std::nullopt,
       [](FakeWindow& w) {
         w.maximized = true;
         w.position = {0, 0};
         w.size = {1920, 1040};
       },
       kMoved, WindowState{0, 0, 1920, 1040, true}},
      {"maximized keeps the normal geometry", normal,
       [](FakeWindow& w) {
         w.maximized = true;
         w.position = {0, 0};
         w.size = {1920, 1040};
       },
       kResized, WindowState{100, 50, 800, 600, true}},
      {"resize takes all", WindowState{1, 2, 3, 4, true},
       [](FakeWindow& w) {
         w.position = {10, 20};
         w.size = {1024, 700};
       },
       kResized, WindowState{10, 20, 1024, 700, false}},
      {"move with the same size", normal,
       [](FakeWindow& w) {
         w.position = {-8, -8};
       },
       kMoved, WindowState{-8, -8, 800, 600, false}},
      {"move with another size waits for the resize", normal,
       [](FakeWindow& w) {
         // 801 wide against a cached 800: the whole move is dropped, position included, until a
         // resize arrives.
         w.position = {300, 300};
         w.size = {801, 600};
       },
       kMoved, normal},
      {"minimized", normal,
       [](FakeWindow& w) {
         w.minimized = true;
         // A minimized capture yields nothing, so these coordinates never reach the cache.
         w.position = {-32000, -32000};
       },
       kResized, normal},
      {"fullscreen", normal, [](FakeWindow& w) { w.fullscreen = true; }, kResized, normal},
      {"failed query", normal,
       [](FakeWindow& w) {
         // is_maximized fails after a usable size: the capture errors, the cache keeps `normal`,
         // and no warning is logged, as the check after the loop confirms.
         w.size = {1000, 1000};
         w.failing = {"is_maximized"};
       },
       kResized, normal},
      {"failed query on an empty cache", std::nullopt,
       [](FakeWindow& w) { w.failing = {"inner_size"}; }, kMoved, std::nullopt},
      {"focus gained", normal,
       [](FakeWindow& w) {
         // A 1x1 size would show up in the cache if these events captured anything.
         w.size = {1, 1};
       },
       WindowEvent::focus(true), normal},
      {"close requested", normal,
       [](FakeWindow& w) {
         w.size = {1, 1};
       },
       WindowEvent::close_request(close_request), normal},
      {"destroyed", normal,
       [](FakeWindow& w) {
         w.size = {1, 1};
       },
       WindowEvent::destroyed(), normal},
  };
  // Every case shares the fixture cache, so set_cache resets it first; no case writes the file.
  for (const auto& c : cases) {
    FakeWindow window;
    c.setup(window);
    set_cache(c.before);
    on_main_window_event(context, window, c.event);
    EXPECT_EQ(cached(), c.after) << c.name;
  }
  EXPECT_FALSE(fs::exists(settings())) << "only a focus loss saves";
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Trace: the seed gives 100,50 800x600. The move to 200,100 keeps size 800x600 and is taken. The
// resize to 1000x700 is taken. Once maximized at 1920x1040, the move is dropped because the size
// differs, and the resize only sets the flag. The focus loss then writes 200,100 1000x700 true.
TEST_F(WindowStateTest, MaximizedAfterMovingAndResizingSavesTheNormalGeometry) {
  seed_window_state(context, *main);
  main->position = {200, 100};
  on_main_window_event(context, *main, kMoved);
  main->size = {1000, 700};
  on_main_window_event(context, *main, kResized);
  main->maximized = true;
  main->position = {0, 0};
  main->size = {1920, 1040};
  on_main_window_event(context, *main, kMoved);
  on_main_window_event(context, *main, kResized);
  on_main_window_event(context, *main, kFocusLost);
  EXPECT_EQ(stored(), window_state_to_value({200, 100, 1000, 700, true}));
}

// Both events capture nothing while minimized, so the focus loss writes the geometry the seed
// took.
TEST_F(WindowStateTest, MinimizedWindowSavesTheGeometryFromBefore) {
  seed_window_state(context, *main);
  main->minimized = true;
  main->position = {-32000, -32000};
  main->size = {160, 28};
  on_main_window_event(context, *main, kMoved);
  on_main_window_event(context, *main, kResized);
  on_main_window_event(context, *main, kFocusLost);
  EXPECT_EQ(stored(), window_state_to_value({100, 50, 800, 600, false}));
}

// ---- saving ----

TEST_F(WindowStateTest, FirstRunSeedsAndTheFirstFocusLossWrites) {
  // With no settings.json, restore makes no call on the window. The seed fills the cache but
  // writes no file; the focus loss does, with every number as a double.
  restore_window_state(context, *main);
  EXPECT_THAT(main->sizes_set, IsEmpty());
  EXPECT_THAT(main->positions_set, IsEmpty());
  EXPECT_EQ(main->maximize_calls, 0);
  seed_window_state(context, *main);
  EXPECT_FALSE(fs::exists(settings()));
  on_main_window_event(context, *main, kFocusLost);
  EXPECT_EQ(stored(), window_state_to_value({100, 50, 800, 600, false}));
  EXPECT_THAT(zf::test::file_text(settings()), HasSubstr("800.0"));
  EXPECT_THAT(log.lines(), IsEmpty());
}

// The save adds window.main beside the keys already in settings.json instead of replacing the
// file.
TEST_F(WindowStateTest, SaveKeepsTheFrontEndsKeys) {
  zf::test::put_file(settings(), R"({"scan.savedRanges":[{"from":"10.0.0.1","to":"10.0.0.9"}]})");
  set_cache(WindowState{1, 2, 3, 4, false});
  save_window_state(context);
  const auto file = Json::parse(zf::test::file_text(settings()));
  EXPECT_EQ(file["scan.savedRanges"], Json::parse(R"([{"from":"10.0.0.1","to":"10.0.0.9"}])"));
  EXPECT_EQ(file["window.main"], window_state_to_value({1, 2, 3, 4, false}));
}

// While the main window is fullscreen, maximized is written as false but the cache keeps true. If
// is_fullscreen fails, or no main window is found, the cached flag is written as is.
TEST_F(WindowStateTest, FullscreenMainWindowIsSavedNotMaximizedButTheCacheKeepsItsFlag) {
  const WindowState state{100, 50, 800, 600, true};
  set_cache(state);
  main->fullscreen = true;
  save_window_state(context);
  EXPECT_EQ(stored(), window_state_to_value({100, 50, 800, 600, false}));
  EXPECT_EQ(cached(), state);

  main->failing = {"is_fullscreen"};  // unknown: the flag stays as cached
  save_window_state(context);
  EXPECT_EQ(stored(), window_state_to_value(state));

  main = std::make_shared<FakeWindow>("about");  // no main window at all
  main->fullscreen = true;
  set_cache(WindowState{1, 1, 1, 1, true});
  save_window_state(context);
  EXPECT_EQ(stored(), window_state_to_value({1, 1, 1, 1, true}));
}

// An empty cache makes save do nothing, so the earlier 5,5 500x500 value stays.
TEST_F(WindowStateTest, EmptyCacheWritesNothing) {
  put_stored(window_state_to_value({5, 5, 500, 500, false}));
  main->minimized = true;
  seed_window_state(context, *main);  // no capture: the cache stays empty
  EXPECT_EQ(cached(), std::nullopt);
  save_window_state(context);
  EXPECT_EQ(stored(), window_state_to_value({5, 5, 500, 500, false}));
}

// Each store failure gives one "Failed to save window state: ..." warning and leaves the cache
// intact. Once settings.json can be written again, the next save succeeds without another warning.
TEST_F(WindowStateTest, StoreFailuresAreLoggedAndTheNextSaveTriesAgain) {
  set_cache(WindowState{1, 2, 3, 4, false});
  context.open_store = [] {
    return Result<std::shared_ptr<shell::store::Store>>(fail("no config folder"));
  };
  save_window_state(context);
  EXPECT_THAT(warnings(), ElementsAre("Failed to save window state: no config folder"));

  context.open_store = [this] { return registry.open(settings()); };
  ASSERT_TRUE(registry.open(settings()));
  zf::test::put_file(settings() / "blocker", "");  // a folder in the file's place
  save_window_state(context);
  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Failed to save window state: failed to write " + settings().string() +
                          ": Is a directory");
  EXPECT_EQ(cached(), (WindowState{1, 2, 3, 4, false}));

  // With the directory gone, the same cached state is written and the warning count stays at two.
  fs::remove_all(settings());
  save_window_state(context);
  EXPECT_EQ(stored(), window_state_to_value({1, 2, 3, 4, false}));
  EXPECT_EQ(warnings().size(), 2u);
}

// With the lock poisoned, seeding, events and saving all return quietly: no file and no log line.
// set_cache runs before poison() because it writes through the lock.
TEST_F(WindowStateTest, PoisonedCacheIsLeftAloneAndNothingIsSaved) {
  set_cache(WindowState{1, 2, 3, 4, false});
  cache->state.poison();
  seed_window_state(context, *main);
  on_main_window_event(context, *main, kResized);
  on_main_window_event(context, *main, kFocusLost);
  save_window_state(context);
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_THAT(log.lines(), IsEmpty());
}

// A successful seed overwrites the cache, flag included. A failed capture, here outer_position,
// leaves the previous value in place.
TEST_F(WindowStateTest, SeedReplacesWhateverTheCacheHeld) {
  set_cache(WindowState{1, 2, 3, 4, true});
  main->maximized = true;
  seed_window_state(context, *main);
  EXPECT_EQ(cached(), (WindowState{100, 50, 800, 600, true}));

  main->failing = {"outer_position"};
  seed_window_state(context, *main);
  EXPECT_EQ(cached(), (WindowState{100, 50, 800, 600, true}));
}

// ---- restoring ----

struct RestoreCase {
  // sizes, positions and maximize_calls are the calls restore must make on the window. `current`
  // is what current_monitor reports.
  const char* name;
  WindowState saved;
  std::vector<shell::Monitor> monitors;
  std::optional<shell::Monitor> current;
  std::set<std::string> failing;
  std::vector<PhysicalSize> sizes;
  std::vector<PhysicalPosition> positions;
  int maximize_calls = 0;
};

// The saved rectangle goes on the first monitor, in list order, whose work area it overlaps by at
// least one pixel. Edge contact alone does not count: -800 wide 800 ends at 0 and misses. The size
// is clamped to that work area and the rounded position is set unclamped. If nothing overlaps, or
// the list is empty or fails, the size is clamped to the current monitor and no position is set.
// Without a current monitor the size is set unclamped. Maximize follows when the saved flag is
// true, and a failing call does not stop the later ones.
TEST_F(WindowStateTest, RestoreFitsTheSavedGeometryToAMonitor) {
  const auto full_hd = work_area(0, 0, 1920, 1040);
  const auto right = work_area(1920, 0, 1280, 984);
  const auto small = work_area(0, 0, 1024, 728);
  const RestoreCase cases[] = {
      {"on the monitor",
       {100, 50, 800, 600, false},
       {full_hd},
       small,
       {},
       {{800, 600}},
       {{100, 50}}},
      {"negative position kept",
       {-8, -8, 800, 600, false},
       {full_hd},
       small,
       {},
       {{800, 600}},
       {{-8, -8}}},
      {"fractions rounded",
       {100.5, -0.5, 799.5, 600.49, false},
       {full_hd},
       small,
       {},
       {{800, 600}},
       {{101, -1}}},
      {"maximized", {100, 50, 800, 600, true}, {full_hd}, small, {}, {{800, 600}}, {{100, 50}}, 1},
      {"first overlapping monitor in order, clamped to it",
       {2000, 10, 5000, 3000, false},
       {full_hd, right, work_area(1920, 0, 4000, 4000)},
       small,
       {},
       {{1280, 984}},
       {{2000, 10}}},
      {"too big for its monitor",
       {0, 0, 5000, 5000, false},
       {full_hd},
       small,
       {},
       {{1920, 1040}},
       {{0, 0}}},
      {"touching the right edge only",
       {-800, 0, 800, 600, false},
       {full_hd},
       small,
       {},
       {{800, 600}},
       {}},
      {"touching the bottom edge only",
       {0, 1040, 800, 600, false},
       {full_hd},
       small,
       {},
       {{800, 600}},
       {}},
      {"one pixel inside",
       {-799, 1039, 800, 600, false},
       {full_hd},
       small,
       {},
       {{800, 600}},
       {{-799, 1039}}},
      {"off every monitor: current monitor clamps, no position",
       {5000, 5000, 1600, 900, true},
       {full_hd},
       small,
       {},
       {{1024, 728}},
       {},
       1},
      {"no monitors listed", {10, 10, 1600, 900, false}, {}, small, {}, {{1024, 728}}, {}},
      {"monitor list fails",
       {10, 10, 1600, 900, false},
       {full_hd},
       small,
       {"available_monitors"},
       {{1024, 728}},
       {}},
      {"no current monitor either",
       {5000, 5000, 1600, 900, false},
       {full_hd},
       std::nullopt,
       {},
       {{1600, 900}},
       {}},
      {"current monitor fails",
       {5000, 5000, 1600, 900, false},
       {},
       small,
       {"current_monitor"},
       {{1600, 900}},
       {}},
      {"failed operations do not stop the later ones",
       {100, 50, 800, 600, true},
       {full_hd},
       small,
       {"set_inner_size", "set_outer_position", "maximize"},
       {{800, 600}},
       {{100, 50}},
       1},
      {"huge values saturate",
       {-1e12, -1e12, 3e12, 3e12, false},
       {full_hd},
       small,
       {},
       {{1920, 1040}},
       {{-2147483647 - 1, -2147483647 - 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens settings.json through a new registry right after put_stored rewrites it.
    shell::store::StoreRegistry fresh(1h);
    context.open_store = [&] { return fresh.open(settings()); };
    put_stored(window_state_to_value(c.saved));
    FakeWindow window;
    window.monitors = c.monitors;
    window.current = c.current;
    window.failing = c.failing;
    restore_window_state(context, window);
    EXPECT_EQ(window.sizes_set, c.sizes);
    EXPECT_EQ(window.positions_set, c.positions);
    EXPECT_EQ(window.maximize_calls, c.maximize_calls);
  }
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Each unreadable window.main value logs exactly one warning, "Ignoring unreadable window state: "
// followed by the parse error, and restore makes no call on the window.
TEST_F(WindowStateTest, UnreadableStoredValueIsLoggedAndIgnored) {
  struct Case {
    Json value;
    std::string warning;
  } cases[] = {
      {Json::parse(R"({"x":1,"width":2,"height":3,"maximized":false})"),
       "Ignoring unreadable window state: missing field `y`"},
      {Json::parse("[1, 2, 3, 4]"),
       "Ignoring unreadable window state: invalid length 4, expected struct WindowState with 5 "
       "elements"},
      {Json("800x600"),
       "Ignoring unreadable window state: invalid type: a string, expected struct WindowState"},
  };
  for (const auto& c : cases) {
    shell::store::StoreRegistry fresh(1h);
    context.open_store = [&] { return fresh.open(settings()); };
    put_stored(c.value);
    FakeWindow window;
    zf::test::LogCapture lines;
    restore_window_state(context, window);
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_EQ(lines.lines()[0].level, log::Level::Warn);
    EXPECT_EQ(lines.lines()[0].target, "zelto_finder_lib::window_state");
    EXPECT_EQ(lines.lines()[0].message, c.warning);
    EXPECT_THAT(window.sizes_set, IsEmpty());
    EXPECT_THAT(window.positions_set, IsEmpty());
    EXPECT_EQ(window.maximize_calls, 0);
  }
}

// Extra keys such as "z" are ignored. The array form restores size, position and the maximize call
// as well.
TEST_F(WindowStateTest, ExtraKeysAndTheArrayFormAreRestored) {
  put_stored(Json::parse(R"({"x":-8,"y":-8,"width":1024,"height":700,"maximized":false,"z":1})"));
  restore_window_state(context, *main);
  EXPECT_THAT(main->positions_set, ElementsAre(PhysicalPosition{-8, -8}));

  shell::store::StoreRegistry fresh(1h);
  context.open_store = [&] { return fresh.open(settings()); };
  put_stored(Json::parse("[10, 20, 640, 480, true]"));
  FakeWindow window;
  restore_window_state(context, window);
  EXPECT_THAT(window.sizes_set, ElementsAre(PhysicalSize{640, 480}));
  EXPECT_THAT(window.positions_set, ElementsAre(PhysicalPosition{10, 20}));
  EXPECT_EQ(window.maximize_calls, 1);
}

// A settings.json that is not valid JSON, including one nested 100,000 deep, is logged once with
// its path and "moved aside", and the window is left untouched.
TEST_F(WindowStateTest, UnreadableSettingsAreLoggedAndMovedAside) {
  struct Case {
    const char* name;
    std::string content;
    std::string problem;
  } cases[] = {
      {"broken JSON", "{\"window.main\": ", " is not valid JSON"},
      // Once crashed every start at the first focus loss.
      {"nested 100,000 deep",
       "{\"window.main\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
       " is not valid JSON: nested deeper than 256 levels"},
  };
  // The fixture's log capture lives across cases, so the expected warning count grows by one per
  // case.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the copy moved aside in the previous case, so the file count checked below is this
    // case's alone.
    fs::remove_all(home.app_dir());
    shell::store::StoreRegistry run(1h);
    context.open_store = [&] { return run.open(settings()); };
    zf::test::put_file(settings(), c.content);
    FakeWindow window;
    restore_window_state(context, window);
    const auto lines = warnings();
    ASSERT_EQ(lines.size(), ++seen);
    EXPECT_THAT(lines.back(),
                StartsWith("Ignoring unreadable settings: " + settings().string() + c.problem));
    EXPECT_THAT(lines.back(), HasSubstr("moved aside"));
    EXPECT_THAT(window.sizes_set, IsEmpty());

    // The geometry can still be saved; the damaged file stays where it was put.
    seed_window_state(context, *main);
    save_window_state(context);
    EXPECT_EQ(stored(), window_state_to_value({100, 50, 800, 600, false}));
    // The folder holds two entries: the settings.json just written and the moved-aside copy.
    EXPECT_EQ(zf::test::file_names(home.app_dir()).size(), 2u);
    // The save adds no warning of its own.
    ASSERT_EQ(warnings().size(), seen);
  }
}

// A maximized window at -8,30 1280x720 is seeded and saved. A new registry then reads the file
// back, and restore sets that size and position and calls maximize once.
TEST_F(WindowStateTest, SavedGeometryComesBackNextRun) {
  main->position = {-8, 30};
  main->size = {1280, 720};
  main->maximized = true;
  seed_window_state(context, *main);
  save_window_state(context);

  shell::store::StoreRegistry next_run(1h);
  context.open_store = [&] { return next_run.open(settings()); };
  FakeWindow window;
  restore_window_state(context, window);
  EXPECT_THAT(window.sizes_set, ElementsAre(PhysicalSize{1280, 720}));
  EXPECT_THAT(window.positions_set, ElementsAre(PhysicalPosition{-8, 30}));
  EXPECT_EQ(window.maximize_calls, 1);
}

}  // namespace
}  // namespace zf::window_state
