// The pieces every controller stands on: its action group, signals, the
// shared selection and the hand-off from workers to the main loop.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "scanner/base/cancel.h"
#include "scanner/base/main_loop.h"
#include "scanner/base/worker.h"
#include "scanner/controllers/action_group.h"
#include "scanner/controllers/workspace.h"

namespace scanner {
namespace {

// Activation succeeds only for a known, enabled action. The parameter given for "move" ("i", an
// int32) reaches its handler. Adding a name twice, or enabling an unknown name, throws
// std::logic_error.
TEST(ActionGroup, RunsOnlyWhileEnabledAndPassesParameters) {
  ActionGroup actions("page");
  int plain = 0, last = 0;
  actions.add("rotate", [&] { ++plain; });
  actions.add("move", "i", [&](GVariant* p) { last = g_variant_get_int32(p); });
  EXPECT_TRUE(actions.activate("rotate"));
  EXPECT_TRUE(actions.activate("move", g_variant_new_int32(7)));
  actions.set_enabled("rotate", false);
  EXPECT_FALSE(actions.enabled("rotate"));
  EXPECT_FALSE(actions.activate("rotate"));
  EXPECT_FALSE(actions.activate("missing"));
  // Activation through GIO, as a button would, is refused alike.
  g_action_group_activate_action(actions.group(), "rotate", nullptr);
  // Still 1: the GIO activation of the disabled "rotate" above did not reach the handler.
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(last, 7);
  EXPECT_THROW(actions.add("rotate", [] {}), std::logic_error);
  EXPECT_THROW(actions.set_enabled("missing", true), std::logic_error);
}

TEST(ActionGroup, StatefulActionsDecideTheirState) {
  ActionGroup actions("scan");
  // The handler alone decides the state. It stores the requested value only when it is true, so a
  // request for false would leave the state unchanged.
  actions.add_stateful("skip-blank", g_variant_new_boolean(false), [&](GVariant* wanted) {
    if (g_variant_get_boolean(wanted)) actions.set_state("skip-blank", wanted);
  });
  EXPECT_TRUE(actions.activate("skip-blank", g_variant_new_boolean(true)));
  // The state comes back as a new reference, hence the unref below.
  GVariant* state = g_action_group_get_action_state(actions.group(), "skip-blank");
  EXPECT_TRUE(g_variant_get_boolean(state));
  g_variant_unref(state);
}

// The GActionGroup is kept alive past the ActionGroup. Activating it afterwards must not run the
// handler, whose captured references may by then be out of scope.
TEST(ActionGroup, OutlivedByItsGroupWithoutCallingBack) {
  int calls = 0;
  GActionGroup* kept;
  {
    ActionGroup actions("export");
    actions.add("save", [&] { ++calls; });
    kept = G_ACTION_GROUP(g_object_ref(actions.group()));
  }
  g_action_group_activate_action(kept, "save", nullptr);
  g_object_unref(kept);
  EXPECT_EQ(calls, 0);
}

TEST(Signal, HandlersMayDisconnectWhileItRuns) {
  Signal<int> signal;
  std::vector<int> seen;
  int second = 0;
  // `second` is captured by reference, so this handler disconnects the id that is assigned after
  // it was connected.
  signal.connect([&](int v) {
    seen.push_back(v);
    signal.disconnect(second);
  });
  second = signal.connect([&](int v) { seen.push_back(-v); });
  signal.emit(1);
  signal.emit(2);
  // -1 never appears: the second handler, disconnected by the first during the very first emit, is
  // skipped at once rather than after that emit ends.
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(Workspace, SelectionStaysInsideTheBatchAndIncludesThePageOnShow) {
  Workspace ws;
  const std::uint8_t white = 255;
  for (int i = 0; i < 3; ++i) ws.batch->append("p", Image::filled(10, 10, PixelKind::Gray8, &white));
  int changes = 0;
  ws.selection_changed.connect([&] { ++changes; });
  // Traced: 7 and -1 fall outside the three pages and are dropped, the duplicate 2 is merged, and
  // the shown page 1 is added, giving {0, 1, 2}.
  ws.select(1, {2, 7, 0, 2, -1});
  EXPECT_EQ(ws.selected(), 1);
  EXPECT_EQ(ws.chosen(), (std::vector<int>{0, 1, 2}));
  ws.select(1, {0, 1, 2});  // no change, no signal
  // Page 5 does not exist, so nothing stays selected and the chosen list is cleared. This is the
  // second change counted below.
  ws.select(5, {});
  EXPECT_EQ(ws.selected(), -1);
  EXPECT_TRUE(ws.chosen().empty());
  EXPECT_EQ(changes, 2);
}

TEST(Workspace, SettingsThatCannotBeWrittenAreExplainedToTheUser) {
  Workspace ws;
  std::vector<std::string> told;
  ws.notices.connect([&](const Notice& n) { told.push_back(n.text); });

  ws.settings.save_dir = "/tmp/\xff";  // not UTF-8: refused before anything is touched
  EXPECT_FALSE(ws.save_settings());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "The settings could not be saved: a text is not valid UTF-8");

  // A file where the settings folder should be (permissions would not stop root).
  ws.settings.save_dir = "/tmp";
  // A plain file is put where the settings folder belongs, so creating the folder fails even for
  // root.
  std::filesystem::remove_all(CONFIG_DIR());
  std::filesystem::create_directories(std::filesystem::path(CONFIG_DIR()).parent_path());
  std::ofstream(CONFIG_DIR()) << "in the way";
  EXPECT_FALSE(ws.save_settings());
  ASSERT_EQ(told.size(), 2u);
  // rfind(prefix, 0) == 0 tests that the notice starts with the prefix. The reason in parentheses
  // that follows depends on the system.
  EXPECT_EQ(told[1].rfind("The settings could not be saved: " + CONFIG_DIR() + " could not be created (", 0), 0u)
      << told[1];
  // With the file gone, saving succeeds, adds no notice, and load() reads the new folder back.
  std::filesystem::remove(CONFIG_DIR());
  EXPECT_TRUE(ws.save_settings());
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(load().save_dir, "/tmp");
}

// `done` is used only as a finished signal: the worker cancels it after posting, so the main
// thread knows the post has happened before it cuts the lifeline.
TEST(Handoff, DropsResultsOnceTheOwnerIsGone) {
  std::atomic<int> delivered{0};
  auto owner = std::make_unique<Lifeline>();
  Handoff to_owner = owner->handoff();
  CancelToken done;
  run_in_thread("test-worker", [=, &delivered] {
    to_owner.post([&delivered] { ++delivered; });
    done.cancel();
  });
  ASSERT_TRUE(done.wait_for(std::chrono::seconds(10)));
  owner->cut();
  // Runs the default main context without blocking until nothing is left to dispatch, so every
  // posted result has had its chance to run.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(delivered, 0);
  owner = std::make_unique<Lifeline>();
  // A post to a fresh Lifeline, even from the main thread, still goes through the main loop and is
  // delivered once.
  owner->handoff().post([&delivered] { ++delivered; });
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace scanner
