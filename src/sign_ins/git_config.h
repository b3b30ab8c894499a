#pragma once
// git's include file for shells, "git-credentials.gitconfig" in the sign-ins folder: this
// executable as a credential helper for every remote, and the only one for each origin with an
// OAuth sign-in. Shells and command runs reach it through git's GIT_CONFIG_COUNT variables.
#include <filesystem>
#include <string>
#include <vector>

#include "src/sign_ins/store.h"

namespace zelto::sign_ins {

std::filesystem::path git_credentials_config_path(const std::filesystem::path& folder);

// The file's text for these sign-ins: a section for each OAuth one (no user name), in order.
std::string git_credentials_config_text(const std::vector<SignInStatus>& sign_ins);

// Rewrites the file owner-only from the current sign-ins; a failure is logged and changes nothing
// else.
void write_git_credentials_config(const SignIns& sign_ins);

}  // namespace zelto::sign_ins
