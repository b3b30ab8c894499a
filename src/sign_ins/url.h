#pragma once
// Origins of sign-ins: the keys of the store, the pending sign-ins and the per-origin locks are
// "{scheme}://{host}" or "{scheme}://{host}:{port}" as the URL rules write them.
#include <optional>
#include <string>
#include <string_view>

#include "src/url/url.h"

namespace zelto::sign_ins {

// The scheme, "://" and the host, then ":" and the port only when the URL keeps one (a default
// port is dropped by the parse). Only http and https with a host have one.
std::optional<std::string> origin_text(const url::Url& url);

// The origin of a text that is a whole origin: no user name, a path of exactly "/", no query (not
// even an empty one), no fragment.
std::optional<std::string> origin_of(std::string_view text);

// `origin_of`, kept only for an https origin.
std::optional<std::string> https_origin_of(std::string_view text);

// The origin text with the user name placed before the host (percent-encoded as URLs do; an empty
// name leaves the origin as it is), without trailing "/"; none when the text does not parse or
// cannot carry a user name.
std::optional<std::string> origin_with_user(std::string_view origin, std::string_view username);

// The https origin a sign-in key stands for, when the text is itself such a key in canonical form:
// "https://host[:port]", or the same with a user name before the host.
std::optional<std::string> canonical_origin(std::string_view text);

// The origin of a git remote's URL: Unicode white space trimmed from both ends, then any user
// information, path, query and fragment dropped. None for scp-like remotes, ssh, file, ftp, ...
std::optional<std::string> remote_origin(std::string_view remote);

}  // namespace zelto::sign_ins
