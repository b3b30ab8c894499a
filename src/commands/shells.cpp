/*
 * Sends shell requests to a host and turns its replies into command results. Listing, offering
 * profiles and installing the integration scripts go to this machine's host, while starting a
 * shell goes to a named machine. Offered profiles are completed with the git credential variables
 * before they leave. The command handlers below read arguments, call these functions and convert
 * errors.
 */
#include "src/commands/shells.h"

#include "base/expected.h"
#include "host/local_host.h"
#include "platform/process.h"
#include "src/commands/host_client.h"
#include "src/commands/pty.h"
#include "src/dispatcher/record_args.h"

namespace zelto::commands {

std::expected<std::vector<host::ShellInfo>, HostCommandError> list_shells(HostState& state) {
  // An empty machine stands for this machine's own host; start_shell passes a name instead.
  auto reply = state.request_host(std::nullopt, host::req::ListShells{});
  if (!reply) return std::unexpected(reply.error());
  // The list is moved out of the reply, which is local and not used again.
  if (auto* shells = std::get_if<host::resp::Shells>(&*reply)) return std::move(shells->shells);
  return std::unexpected(hosts::unexpected_reply_error());
}

std::expected<void, HostCommandError> offer_profiles(
    HostState& state, std::vector<host::OfferedProfile> profiles,
    std::optional<std::string> default_profile, std::optional<std::filesystem::path> git_folder) {
  // Without the sign-ins' folder, git's include file lies beside the host's endpoint file.
  if (!git_folder) {
    // With an endpoint file at /a/b/endpoint, the folder becomes /a/b. If there is no endpoint
    // file either, git_folder stays empty and the loop below adds no git variables.
    if (auto endpoint = host::local_endpoint_file()) git_folder = endpoint->parent_path();
  }
  // Fetched once, as it is the same for every profile.
  auto executable = platform::executable_path();
  // By reference, since the profiles are changed in place before being moved into the request.
  for (auto& offered : profiles) {
    if (git_folder) {
      add_git_credential_env(offered.profile, *git_folder, executable);
    } else if (!offered.profile.env) {
      // Even without a git folder the profile leaves with an env, if an empty one, so the host
      // gets the same shape in both cases. An env that is already there is kept as it is.
      offered.profile.env.emplace();
    }
  }
  auto reply = state.request_host(
      std::nullopt, host::req::OfferProfiles{std::move(profiles), std::move(default_profile)});
  // Only failure matters here; the reply's type isn't looked at, unlike in list_shells.
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<std::string, HostCommandError> start_shell(HostState& state,
                                                         const std::string& machine,
                                                         std::optional<std::string> profile,
                                                         std::optional<std::string> working_dir) {
  // Profile and working directory are passed on as given, so a missing one is left for the host to
  // settle.
  auto reply = state.request_host(
      machine, host::req::StartShell{std::move(profile), std::move(working_dir)});
  if (!reply) return std::unexpected(reply.error());
  if (auto* started = std::get_if<host::resp::Started>(&*reply))
    return std::move(started->terminal_id);
  // Without a Started reply there is no terminal id to hand back, so any other type has to be an
  // error.
  return std::unexpected(hosts::unexpected_reply_error());
}

std::expected<void, HostCommandError> install_shell_integration(
    HostState& state, std::string version, std::vector<host::IntegrationFile> files) {
  auto reply = state.request_host(
      std::nullopt, host::req::InstallShellIntegration{std::move(version), std::move(files)});
  // As with the offer, a reply of any type means success.
  if (!reply) return std::unexpected(reply.error());
  return {};
}

namespace {

using app::CommandCall;
using app::CommandResult;
using app::Json;

CommandResult list_shells_command(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  auto shells = list_shells(hosts.get());
  if (!shells) return hosts::command_failed(shells.error());
  // Written out and parsed again so that the front end sees the field names of the host record,
  // with no second mapping to keep in step.
  return Json::parse(json::to_json(*shells));
}

// The commands' arguments.
struct OfferProfilesArgs {
  std::vector<host::OfferedProfile> profiles;
  std::optional<std::string> default_profile;
  // The key is "default", a reserved word in C++, so the member needs another name.
  static constexpr auto fields =
      std::tuple{json::field("profiles", &OfferProfilesArgs::profiles),
                 json::field("default", &OfferProfilesArgs::default_profile)};
};
struct StartShellArgs {
  std::string host;
  std::optional<std::string> profile;
  std::optional<std::string> working_dir;
  static constexpr auto fields = std::tuple{
      json::field("host", &StartShellArgs::host), json::field("profile", &StartShellArgs::profile),
      json::field("workingDir", &StartShellArgs::working_dir)};
};
struct InstallArgs {
  std::string version;
  std::vector<host::IntegrationFile> files;
  static constexpr auto fields = std::tuple{json::field("version", &InstallArgs::version),
                                            json::field("files", &InstallArgs::files)};
};

CommandResult host_offer_profiles(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<OfferProfilesArgs>(call));
  // The folder comes from the application; when there is none, offer_profiles falls back to the
  // endpoint's folder.
  auto done = offer_profiles(hosts.get(), std::move(a.profiles), std::move(a.default_profile),
                             git_config_folder(call.app()));
  if (!done) return hosts::command_failed(done.error());
  return Json(nullptr);
}

CommandResult host_start_shell(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<StartShellArgs>(call));
  // The machine is only read, whereas the two optional values are moved into the request.
  auto started = start_shell(hosts.get(), a.host, std::move(a.profile), std::move(a.working_dir));
  if (!started) return hosts::command_failed(started.error());
  return Json(*started);
}

CommandResult host_install_shell_integration(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<InstallArgs>(call));
  auto done = install_shell_integration(hosts.get(), std::move(a.version), std::move(a.files));
  if (!done) return hosts::command_failed(done.error());
  return Json(nullptr);
}

}  // namespace

// The handlers fetch their state by type on each call, so registering needs no HostState yet.
void register_shell_commands(app::CommandRegistry& registry) {
  registry.add("list_shells", list_shells_command);
  registry.add("host_offer_profiles", host_offer_profiles);
  registry.add("host_start_shell", host_start_shell);
  registry.add("host_install_shell_integration", host_install_shell_integration);
}

}  // namespace zelto::commands
