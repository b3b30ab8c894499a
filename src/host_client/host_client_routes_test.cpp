#include <gtest/gtest.h>

#include "src/host_client/routes.h"

namespace zelto::hosts {
namespace {

TerminalRoute route(std::string window, std::uint64_t stream,
                    std::optional<std::string> machine = std::nullopt) {
  return TerminalRoute{std::move(window), std::move(machine), 1, stream};
}

class HostsRoutes : public ::testing::Test {
 protected:
  std::shared_ptr<ClientTables> tables = std::make_shared<ClientTables>();
  std::optional<std::uint64_t> current_stream(const std::string& id) const {
    auto r = tables->find_route(id);
    if (!r) return std::nullopt;
    return r->stream_id;
  }
};

TEST_F(HostsRoutes, AFailedAttachFromASecondWindowGivesTheRouteBack) {
  auto first = tables->claim_terminal_route("t", route("w1", 1));
  ASSERT_TRUE(first);
  first->commit();
  {
    auto second = tables->claim_terminal_route("t", route("w2", 2));
    ASSERT_TRUE(second);
    EXPECT_EQ(tables->terminal_window_label("t"), "w2");
    EXPECT_TRUE(tables->claim_pending(2));
  }  // dropped without commit
  EXPECT_EQ(tables->terminal_window_label("t"), "w1");
  EXPECT_FALSE(tables->claim_pending(2));
}

TEST_F(HostsRoutes, OverlappingClaimsRestoreWhatStoodBeforeInAnyOrder) {
  // Orders in which three claims (streams 1, 2, 3) over a committed route (stream 0) roll back.
  const std::vector<std::vector<int>> orders = {{1, 2, 0}, {2, 1, 0}, {0, 1, 2},
                                                {0, 2, 1}, {2, 0, 1}, {1, 0, 2}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
    tables = std::make_shared<ClientTables>();
    tables->claim_terminal_route("t", route("w0", 0))->commit();
    std::vector<std::optional<ClaimGuard>> claims;
    for (std::uint64_t s = 1; s <= 3; ++s)
      claims.emplace_back(*tables->claim_terminal_route("t", route("w", s)));
    for (int i : order) claims[i].reset();
    EXPECT_EQ(current_stream("t"), 0u);
  }
}

TEST_F(HostsRoutes, TheLastSuccessfulClaimStaysWhenOthersFail) {
  auto a = tables->claim_terminal_route("t", route("w1", 1));
  auto b = tables->claim_terminal_route("t", route("w2", 2));
  auto c = tables->claim_terminal_route("t", route("w3", 3));
  ASSERT_TRUE(a && b && c);
  // The first attach fails after the second succeeded: the second's route stays.
  b->commit();
  a->roll_back();
  EXPECT_EQ(current_stream("t"), 3u);
  // The middle one failing and then the last one failing: the committed second is in place.
  c->roll_back();
  EXPECT_EQ(current_stream("t"), 2u);
}

TEST_F(HostsRoutes, MiddleThenLastFailingLeaveTheFirstThenTheOriginal) {
  tables->claim_terminal_route("t", route("w0", 0))->commit();
  std::optional<ClaimGuard> a(*tables->claim_terminal_route("t", route("w1", 1)));
  std::optional<ClaimGuard> b(*tables->claim_terminal_route("t", route("w2", 2)));
  std::optional<ClaimGuard> c(*tables->claim_terminal_route("t", route("w3", 3)));
  b.reset();
  c.reset();
  EXPECT_EQ(current_stream("t"), 1u);
  a.reset();
  EXPECT_EQ(current_stream("t"), 0u);
  EXPECT_EQ(tables->terminal_window_label("t"), "w0");
}

TEST_F(HostsRoutes, AClaimWithoutPredecessorIsRemovedOnRollBack) {
  { auto a = tables->claim_terminal_route("t", route("w1", 1)); }
  EXPECT_FALSE(tables->find_route("t"));
}

TEST_F(HostsRoutes, AnotherMachinesTerminalKeepsItsId) {
  tables->claim_terminal_route("t", route("w1", 1))->commit();
  auto paired = tables->claim_terminal_route("t", route("w1", 2, "m1"));
  ASSERT_FALSE(paired);
  EXPECT_EQ(
      paired.error().to_json().dump(),
      R"({"code":"unexpectedReply","message":"A terminal of another machine has this id here"})");
  EXPECT_EQ(current_stream("t"), 1u);
  EXPECT_FALSE(tables->claim_pending(2));
}

TEST_F(HostsRoutes, AClaimRemovesTheTerminalFromThoseShownElsewhere) {
  tables->set_shown_elsewhere("t", "w1");
  auto a = tables->claim_terminal_route("t", route("w1", 1));
  EXPECT_FALSE(tables->shown_elsewhere("t"));
}

TEST_F(HostsRoutes, OnlyTheOwningWindowFindsTheRoute) {
  tables->claim_terminal_route("t", route("w1", 1))->commit();
  EXPECT_TRUE(tables->route_for_window("t", "w1"));
  for (auto [id, window] : {std::pair{"t", "w2"}, std::pair{"u", "w1"}}) {
    auto r = tables->route_for_window(id, window);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(host::HostErrorCode::sessionNotFound));
    EXPECT_EQ(r.error().message(), std::string("No session runs under ") + id);
  }
}

TEST_F(HostsRoutes, RequestsNamingNoTerminalHaveNoRoute) {
  EXPECT_EQ(terminal_id_of_request(host::req::PtyWrite{"t1", "x"}), "t1");
  host::req::PtySpawn spawn;
  spawn.options.terminal_id = "t2";
  EXPECT_EQ(terminal_id_of_request(spawn), "t2");
  for (const host::Request& r :
       {host::Request{host::req::ListSessions{}}, host::Request{host::req::UnwatchPath{3}},
        host::Request{host::req::WindowClosed{"w"}}}) {
    auto id = terminal_id_of_request(r);
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().is(OwnCode::internal));
    EXPECT_EQ(id.error().message(), "A request about no terminal took a terminal's route");
  }
}

}  // namespace
}  // namespace zelto::hosts
