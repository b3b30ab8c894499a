/*
 * Builds the one table of commands that the dispatcher looks names up in, by passing a fresh
 * registry to the register function of one family after another. It is made on the first call of
 * command_registry() and handed out as const from then on, so the lambda here is the only place
 * where commands can still be added to it.
 */
#include "src/commands/command_list.h"

#include "src/commands/app.h"
#include "src/commands/background.h"
#include "src/commands/clipboard_image.h"
#include "src/commands/command_runner.h"
#include "src/commands/db.h"
#include "src/commands/host.h"
#include "src/commands/host_client.h"
#include "src/commands/keep_awake.h"
#include "src/commands/notification.h"
#include "src/commands/pairing.h"
#include "src/commands/pty.h"
#include "src/commands/pty_place.h"
#include "src/commands/pty_process.h"
#include "src/commands/questions.h"
#include "src/commands/quit.h"
#include "src/commands/session.h"
#include "src/commands/shells.h"
#include "src/commands/sign_ins.h"
#include "src/commands/updater.h"
#include "src/commands/window_commands.h"

namespace zelto::app {

const CommandRegistry& command_registry() {
  // A local static is initialised once even when several threads make the first call together: the
  // others wait until the lambda has returned and so never see a half-filled registry. For the
  // same reason no register function may call command_registry() itself.
  static const CommandRegistry* registry = [] {
    auto* r = new CommandRegistry;  // never destroyed: tasks may still run at exit
    // A new family is one line here and one file under src/commands/.
    commands::register_db_commands(*r);
    commands::register_app_commands(*r);
    hosts::register_output_commands(*r);
    commands::register_window_commands(*r);
    commands::register_pty_commands(*r);
    commands::register_host_commands(*r);
    commands::register_pty_process_commands(*r);
    commands::register_shell_commands(*r);
    commands::register_pty_pane_commands(*r);
    commands::register_session_commands(*r);
    commands::register_command_runner_commands(*r);
    commands::register_sign_ins_commands(*r);
    commands::register_question_commands(*r);
    commands::register_quit_commands(*r);
    commands::register_keep_awake_commands(*r);
    commands::register_background_commands(*r);
    commands::register_clipboard_image_commands(*r);
    commands::register_notification_commands(*r);
    commands::register_updater_commands(*r);
    commands::register_pairing_commands(*r);
    return r;
  }();
  return *registry;
}

}  // namespace zelto::app
