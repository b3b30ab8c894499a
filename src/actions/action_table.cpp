/*
 * Holds the fixed list of action names with a one-line description for each, and gives read access
 * to it in two ways: the whole list in order, or one entry looked up by name. Both hand out views
 * into the same compile-time array, so nothing is allocated, no setup call is needed, and
 * concurrent readers need no lock. Nothing here runs an action; an entry is text only. The array's
 * length is written out by hand and has to change with the rows: one row too many does not
 * compile, while one too few leaves a blank entry at the end that both functions would expose.
 */
#include "src/actions/action_table.h"

#include <algorithm>
#include <array>

namespace zelto::cli {
namespace {

// Names are the front end's action names; what each does is the front end's business. The eight
// open_* actions of the side panels come last.
constexpr std::array<ActionEntry, 86> kActions{{
    {"copy", "Copy the selected text to the clipboard"},
    {"paste", "Paste from the clipboard"},
    {"cut", "Cut the selected text to the clipboard"},
    {"new_tab", "Open a new terminal tab"},
    {"close_tab", "Close the current tab"},
    {"select_next_tab", "Switch to the next tab"},
    {"select_previous_tab", "Switch to the previous tab"},
    {"select_next_pane", "Move the focus to the next pane"},
    {"select_previous_pane", "Move the focus to the previous pane"},
    {"split_right", "Split the current pane to the right"},
    {"split_left", "Split the current pane to the left"},
    {"split_down", "Split the current pane downward"},
    {"split_up", "Split the current pane upward"},
    {"maximize_pane", "Maximize the active pane"},
    {"minimize_pane", "Restore a maximized pane"},
    {"close_terminal", "Close the active terminal pane"},
    {"clear_buffer", "Clear the terminal output, including the scrollback"},
    {"send_text",
     "Write the text after `send_text:` to the terminal as if typed. Escapes: `\\xHH` (an ASCII "
     "character, `\\x03` is Ctrl+C), `\\e` (escape), `\\r` (enter), `\\n`, `\\t`, `\\\\`"},
    {"terminate_processes",
     "End the program running in the terminal. The shell and its background jobs keep running"},
    {"close_other_tabs", "Close all tabs except the current one"},
    {"close_all_tabs", "Close all tabs"},
    {"quit", "Quit Zelto"},
    {"new_window", "Open a new Zelto window"},
    {"close_window", "Close the current window"},
    {"minimize_window", "Minimize the current window"},
    {"open_settings", "Open the settings panel"},
    {"open_config", "Open the settings file in the default editor"},
    {"load_config", "Reload the settings file without restarting"},
    {"clear_restore_data", "Delete the saved session so that the next launch starts fresh"},
    {"trigger_autocomplete", "Show autocomplete suggestions"},
    {"trigger_command_history", "Open the command history dropdown"},
    {"cycle_tab",
     "In the autocomplete list, switch between all, history and context suggestions. In the "
     "command history, switch between all commands, this directory and this terminal"},
    {"clear_line", "Clear the current input line"},
    {"clear_line_to_end", "Delete from the cursor to the end of the line"},
    {"clear_line_to_start", "Delete from the cursor to the start of the line"},
    {"delete_previous_word", "Delete the word before the cursor"},
    {"delete_next_word", "Delete the word after the cursor"},
    {"go_to_next_word", "Move the cursor forward by one word"},
    {"go_to_previous_word", "Move the cursor backward by one word"},
    {"go_to_start_of_line", "Move the cursor to the start of the line"},
    {"go_to_end_of_line", "Move the cursor to the end of the line"},
    {"select_all", "Select all text in the terminal"},
    {"select_text_right", "Extend the selection one character to the right"},
    {"select_text_left", "Extend the selection one character to the left"},
    {"select_word_right", "Extend the selection one word to the right"},
    {"select_word_left", "Extend the selection one word to the left"},
    {"select_text_to_end_of_line", "Extend the selection to the end of the line"},
    {"select_text_to_start_of_line", "Extend the selection to the start of the line"},
    {"open_shell_1", "Open a new tab with shell profile 1"},
    {"open_shell_2", "Open a new tab with shell profile 2"},
    {"open_shell_3", "Open a new tab with shell profile 3"},
    {"open_shell_4", "Open a new tab with shell profile 4"},
    {"open_shell_5", "Open a new tab with shell profile 5"},
    {"open_shell_6", "Open a new tab with shell profile 6"},
    {"open_shell_7", "Open a new tab with shell profile 7"},
    {"open_shell_8", "Open a new tab with shell profile 8"},
    {"open_shell_9", "Open a new tab with shell profile 9"},
    {"select_tab_1", "Jump to tab 1"},
    {"select_tab_2", "Jump to tab 2"},
    {"select_tab_3", "Jump to tab 3"},
    {"select_tab_4", "Jump to tab 4"},
    {"select_tab_5", "Jump to tab 5"},
    {"select_tab_6", "Jump to tab 6"},
    {"select_tab_7", "Jump to tab 7"},
    {"select_tab_8", "Jump to tab 8"},
    {"select_tab_9", "Jump to tab 9"},
    {"select_workspace_1", "Switch to workspace 1"},
    {"select_workspace_2", "Switch to workspace 2"},
    {"select_workspace_3", "Switch to workspace 3"},
    {"select_workspace_4", "Switch to workspace 4"},
    {"select_workspace_5", "Switch to workspace 5"},
    {"select_workspace_6", "Switch to workspace 6"},
    {"select_workspace_7", "Switch to workspace 7"},
    {"select_workspace_8", "Switch to workspace 8"},
    {"select_workspace_9", "Switch to workspace 9"},
    {"select_workspace_default", "Switch to the default workspace"},
    {"open_documentation", "Open the Zelto documentation"},
    {"open_about", "Open the About Zelto panel with version and updates"},
    {"open_workspace", "Open the Workspace panel"},
    {"open_coding_agents", "Open the Coding Agents panel"},
    {"open_command_palette", "Open the Command Palette panel"},
    {"open_git", "Open the Git panel"},
    {"open_notification", "Open the Notification panel"},
    {"open_process_info", "Open the Process Info panel"},
    {"open_remote", "Open the Remote Machines panel"},
    {"open_terminal_search", "Open the Terminal Search panel"},
}};

}  // namespace

// The span covers all 86 rows in the order they are written above, so moving a row changes what a
// caller that walks the list sees. The array has static storage duration, so the span and pointers
// to its entries stay valid after the call and may be kept.
std::span<const ActionEntry> action_table() {
  // The array converts to a span here without copying a row; the fixed length becomes the span's
  // run-time size.
  return kActions;
}

// Answers a pointer into the table, which the caller must not free, or null when no row has that
// name, so check it before use. The match is exact and case-sensitive: "copy" finds the first row,
// "Copy" and "" find none. An argument is not split off either: "send_text:ls" gives null, and
// only the bare "send_text" finds its row.
const ActionEntry* find_action(std::string_view name) {
  // Compares the name member of each row from the top, so the rows need no sorting and new ones
  // can go anywhere. Were a name listed twice, the first row would win and the second would be
  // reachable only through the full list.
  const auto it = std::ranges::find(kActions, name, &ActionEntry::name);
  // The end test has to come before the dereference, since end() refers to no row. &*it turns the
  // iterator into a plain pointer, which also works where the library's array iterator is a class
  // type.
  return it == kActions.end() ? nullptr : &*it;
}

}  // namespace zelto::cli
