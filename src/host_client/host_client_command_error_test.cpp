/*
 * Checks how a command error looks from outside: its code name, its JSON form and its message, for
 * errors made on this side as well as for those relayed from a host. The cases compare whole JSON
 * strings, so a renamed code or a reworded text fails here.
 */
#include <gtest/gtest.h>

#include <set>

#include "src/host_client/command_error.h"

namespace zelto::hosts {
namespace {

TEST(HostsCommandError, SerializesTheCodeNameOfItsOrigin) {
  // Each row pairs an error with its exact serialized text, so the texts that name a machine are
  // covered with and without a machine name.
  struct Case {
    HostCommandError error;
    const char* json;
  };
  const std::vector<Case> cases = {
      {HostCommandError(OwnCode::shellAlreadyRuns, "A shell already runs under t"),
       R"({"code":"shellAlreadyRuns","message":"A shell already runs under t"})"},
      {HostCommandError(host::HostError{host::HostErrorCode::sessionNotFound, "x"}),
       R"({"code":"sessionNotFound","message":"x"})"},
      {connection_lost_error(),
       R"({"code":"connectionLost","message":"The connection to the host is lost"})"},
      {HostCommandError(OwnCode::internal, "boom"), R"({"code":"internal","message":"boom"})"},
      {HostCommandError(host::HostError{host::HostErrorCode::borrowed, "b"}),
       R"({"code":"borrowed","message":"b"})"},
      {HostCommandError(host::HostError{host::HostErrorCode::unknown, "newer"}),
       R"({"code":"unknown","message":"newer"})"},
      {version_mismatch_error(false, std::nullopt),
       R"({"code":"thisZeltoTooOld","message":"Zelto on the other machine is too new for this Zelto. Update this Zelto."})"},
      {version_mismatch_error(true, std::nullopt),
       R"({"code":"hostTooOld","message":"Zelto on this machine is too old for this Zelto. Update it there."})"},
      {version_mismatch_error(true, std::string("Box")),
       R"({"code":"hostTooOld","message":"Zelto on Box is too old for this Zelto. Update it there."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_json().dump(), c.json);
}

TEST(HostsCommandError, EveryCodeHasItsOwnName) {
  std::set<std::string_view> names;
  // Casts every number from 0 up to the last enumerator, which holds only while `internal` and,
  // below, `unknown` stay last in their enums. A new code also changes the expected count.
  for (int i = 0; i <= static_cast<int>(OwnCode::internal); ++i)
    names.insert(HostCommandError(static_cast<OwnCode>(i), "").code_name());
  for (int i = 0; i <= static_cast<int>(host::HostErrorCode::unknown); ++i)
    names.insert(
        HostCommandError(host::HostError{static_cast<host::HostErrorCode>(i), ""}).code_name());
  // A set drops duplicates, so 37 names means no two codes, within a table or across them, share
  // one.
  EXPECT_EQ(names.size(), 18u + 19u);  // the two tables share no name
  EXPECT_TRUE(names.contains("nameMissing"));
  EXPECT_TRUE(names.contains("readAlongStopped"));
}

TEST(HostsCommandError, ARelayedMessageIsKeptByteForByte) {
  // Holds a two-byte UTF-8 character, a tab and quotes, which JSON has to escape when dumped; read
  // back as a string they must be unchanged.
  const std::string text = "No session runs under \xC3\xA9\t\"q\"";
  HostCommandError e(host::HostError{host::HostErrorCode::sessionNotFound, text});
  EXPECT_EQ(e.message(), text);
  EXPECT_EQ(e.to_json()["message"].get<std::string>(), text);
  EXPECT_EQ(e.origin(), ErrorOrigin::relayed);
}

}  // namespace
}  // namespace zelto::hosts
