/*
 * Builds the sign-in state at start-up: typed credentials first, then the store, whose sign-ins
 * git's include file is written from before the app takes the store over.
 */
#include "src/sign_ins/setup.h"

#include "src/sign_ins/git_config.h"
#include "src/sign_ins/helper.h"
#include "src/sign_ins/store.h"

namespace zelto::sign_ins {

void setup_sign_ins(window::App& app) {
  auto on_change = [app](const std::vector<SignInStatus>& list) {
    app.emit("sign-ins-changed", to_json(list));
  };
  app.manage(std::make_shared<Typed>());
  auto sign_ins = std::make_shared<SignIns>(sign_ins_folder(), platform::SecretStore(), on_change);
  write_git_credentials_config(*sign_ins);
  app.manage(std::move(sign_ins));
}

}  // namespace zelto::sign_ins
