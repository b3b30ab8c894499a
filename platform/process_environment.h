#pragma once
// The process environment and the user's profile folder, as the layers above need them: raw values
// (the callers decide what counts as text), setting a variable for this process and the processes
// it starts, and the folder the per-user data folder lives in.
#include <filesystem>
#include <optional>
#include <string>

namespace zelto::platform {

// The raw bytes of an environment variable, or none when it is not set.
std::optional<std::string> env_value(const std::string& name);

// Sets a variable for this process and every process it starts from now on.
void set_env(const std::string& name, const std::string& value);

// Removes a variable (used by tests that need it absent).
void unset_env(const std::string& name);

// The user's profile folder: HOME when it is set and not empty, else the home folder of the user's
// account entry; none when neither names one.
std::optional<std::filesystem::path> profile_folder();

}  // namespace zelto::platform
