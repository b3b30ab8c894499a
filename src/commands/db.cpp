#include "src/commands/db.h"

#include "base/expected.h"
#include "src/db/commands.h"

namespace zelto::commands {

namespace {

using Body = db::CommandResult (*)(db::Db&, const nlohmann::json&);

app::CommandBody with_db(Body body) {
  return [body](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(state, call.state<db::Db>("db"));
    return body(state.get(), call.args());
  };
}

}  // namespace

void register_db_commands(app::CommandRegistry& registry) {
  registry.add("db_open", with_db(db::db_open));
  registry.add("db_execute", with_db(db::db_execute));
  registry.add("db_select", with_db(db::db_select));
  registry.add("db_batch", with_db(db::db_batch));
}

}  // namespace zelto::commands
