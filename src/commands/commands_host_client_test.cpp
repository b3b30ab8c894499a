/*
 * Checks, without any host, two conversions between the page's JSON and the client's types: a
 * terminal size coming in and a command error going out.
 */
#include <gtest/gtest.h>

#include "src/commands/host_client.h"
#include "src/host_client/command_error.h"

namespace zelto::hosts {
namespace {

TEST(HostsCommands, ATerminalSizeIsAnObjectOrAPairOfNumbers) {
  using Take = app::ArgType<host::TerminalSize>;
  const host::TerminalSize expected{120, 40};
  EXPECT_EQ(Take::take(app::Json::parse("[120,40]")), expected);
  // Keys that are not known, such as x, are passed over.
  EXPECT_EQ(Take::take(app::Json::parse(R"({"cols":120,"rows":40,"x":1})")), expected);
  // A u16 ends at 65535, so 70000 is refused instead of being wrapped round to 4464.
  EXPECT_EQ(Take::take(app::Json::parse(R"({"cols":70000,"rows":1})")).error(),
            "invalid value: integer `70000`, expected u16");
  for (const char* refused :
       {R"({"cols":120})", R"({"cols":70000,"rows":1})", "[1,2,3]", "[-1,2]", R"("80x24")"}) {
    EXPECT_FALSE(Take::take(app::Json::parse(refused))) << refused;
  }
}

TEST(HostsCommands, ErrorsRejectAsCodeAndMessage) {
  // The dumped text is compared, so the names of the keys and their order count as well.
  EXPECT_EQ(command_error_json(connection_lost_error()).dump(),
            R"({"code":"connectionLost","message":"The connection to the host is lost"})");
  EXPECT_EQ(command_error_json(session_not_found_error("t9")).dump(),
            R"({"code":"sessionNotFound","message":"No session runs under t9"})");
}

}  // namespace
}  // namespace zelto::hosts
