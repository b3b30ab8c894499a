#include "src/sign_ins/setup.h"

#include "src/sign_ins/helper.h"
#include "src/sign_ins/store.h"

namespace zelto::sign_ins {

void setup_sign_ins(window::App& app) {
  auto on_change = [app](const std::vector<SignInStatus>& list) {
    app.emit("sign-ins-changed", to_json(list));
  };
  // Git's include file is written here from the loaded store once the git configuration for
  // shells lands.
  app.manage(std::make_shared<Typed>());
  app.manage(std::make_shared<SignIns>(sign_ins_folder(), platform::SecretStore(), on_change));
}

}  // namespace zelto::sign_ins
