#pragma once
// The sign-ins' part of the setup step: the folder, the store loaded from it, and `SignIns` as
// managed state whose changes reach every window as "sign-ins-changed".
#include "platform/window/app.h"

namespace zelto::sign_ins {

void setup_sign_ins(window::App& app);

}  // namespace zelto::sign_ins
