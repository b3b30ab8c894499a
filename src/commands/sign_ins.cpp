/*
 * Connects the front end's sign-in command names to the shared sign-in state and the OAuth flow. A
 * handler takes the state and typed arguments it needs from the call, makes one main call into
 * sign_ins and turns the outcome into JSON. Signing in and cancelling get the same SignIns object
 * and an origin, which is how a cancel reaches a sign-in running in another call. When a provider
 * cannot be read, provider_mismatch works out the text of the refusal.
 */
#include "src/commands/sign_ins.h"

#include "base/expected.h"
#include "src/dispatcher/record_args.h"
#include "src/sign_ins/oauth.h"
#include "src/sign_ins/store.h"
#include "src/sign_ins/tokens.h"
#include "src/sign_ins/url.h"

namespace zelto::commands {
namespace {

// Why a `provider` argument is not a provider, as the other argument rejections say it.
std::string provider_mismatch(const app::Json& value) {
  if (!value.is_object())
    return "invalid type: " + app::describe_json_value(value) + ", expected struct Provider";
  // Members that are present are checked before missing ones are looked for: {"scopes": 5} is
  // refused for the type of `scopes`, although `authorizeUrl` is missing too. Unknown member names
  // are passed over.
  for (const auto& [name, member] : value.items()) {
    if (name == "scopes") {
      // The list itself is checked first, then its elements; the first one that is not a string
      // decides the text.
      if (!member.is_array())
        return "invalid type: " + app::describe_json_value(member) + ", expected a sequence";
      for (const auto& scope : member)
        if (!scope.is_string())
          return "invalid type: " + app::describe_json_value(scope) + ", expected a string";
    } else if (name == "authorizeUrl" || name == "tokenUrl" || name == "clientId" ||
               name == "username" || (name == "clientSecret" && !member.is_null())) {
      if (!member.is_string())
        return "invalid type: " + app::describe_json_value(member) + ", expected a string";
    }
  }
  // `clientSecret` is left out because it is optional: it may be absent or null. An empty object
  // gets as far as this loop and is reported as missing `authorizeUrl`, the first name in the
  // list.
  for (const char* name : {"authorizeUrl", "tokenUrl", "clientId", "scopes", "username"})
    if (!value.contains(name)) return std::string("missing field `") + name + "`";
  // Reached when the checks above find nothing to object to, so that a refused provider still gets
  // a text.
  return "invalid type: map, expected struct Provider";
}

}  // namespace

namespace {

// The sign-in commands' arguments.
struct RemoteArgs {
  std::string remote;
  static constexpr auto fields = std::tuple{json::field("remote", &RemoteArgs::remote)};
};
struct OriginArgs {
  std::string origin;
  static constexpr auto fields = std::tuple{json::field("origin", &OriginArgs::origin)};
};
struct SignInArgs {
  std::string origin;
  // Kept as raw JSON so that the handler can parse it separately and describe a mismatch itself.
  app::Json provider;
  static constexpr auto fields = std::tuple{json::field("origin", &SignInArgs::origin),
                                            json::field("provider", &SignInArgs::provider)};
};

}  // namespace

void register_sign_ins_commands(app::CommandRegistry& registry) {
  registry.add("sign_ins_list", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(state, call.state<sign_ins::SignIns>("state"));
    return sign_ins::to_json(state.get().list_sign_ins());
  });
  registry.add("sign_ins_origin_of", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(a, read_args<RemoteArgs>(call));
    auto origin = sign_ins::remote_origin(a.remote);
    // A remote without an origin is an ordinary answer, null, and not an error.
    return origin ? app::Json(*origin) : app::Json(nullptr);
  });
  // On the blocking pool: the origin's lock is held across the keyring calls.
  registry.add("sign_ins_sign_out", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(state, call.state<sign_ins::SignIns>("state"));
    ZELTO_TRY(a, read_args<OriginArgs>(call));
    sign_ins::sign_ins_sign_out(state.get(), a.origin);
    return app::Json(nullptr);
  });
  // On the blocking pool: the call waits for the browser and the token endpoint.
  registry.add("sign_ins_sign_in", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(state, call.state<sign_ins::SignIns>("state"));
    ZELTO_TRY(a, read_args<SignInArgs>(call));
    auto provider = sign_ins::provider_from_json(a.provider);
    // Refused before sign_in is called, so an unreadable provider starts no flow.
    if (!provider)
      return std::unexpected(app::Json(
          app::invalid_args_text(call.command(), "provider", provider_mismatch(a.provider))));
    auto status = sign_ins::sign_in(state.get(), a.origin, *provider, sign_ins::SignInOptions());
    if (!status) return std::unexpected(app::Json(status.error()));
    return sign_ins::to_json(*status);
  });
  registry.add("sign_ins_cancel", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(state, call.state<sign_ins::SignIns>("state"));
    ZELTO_TRY(a, read_args<OriginArgs>(call));
    sign_ins::cancel_sign_in(state.get(), a.origin);
    return app::Json(nullptr);
  });
}

}  // namespace zelto::commands
