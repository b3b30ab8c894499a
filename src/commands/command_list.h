#pragma once
// Every command family of the application, registered in one place.
#include "src/dispatcher/dispatcher.h"

namespace zelto::app {

// The registry with every family's commands; built once, lives as long as the process.
const CommandRegistry& command_registry();

}  // namespace zelto::app
