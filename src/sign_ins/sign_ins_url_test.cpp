/*
 * Table-driven checks of the URL helpers that turn user, store and git remote text into origins.
 * Each table row pairs an input with the wanted origin, or with none when the helper must refuse
 * it. Read together, the tables show how the helpers differ in strictness: some normalise their
 * input, while canonical_origin refuses text that is not already in normal form.
 */
#include <gtest/gtest.h>

#include "src/sign_ins/url.h"

namespace zelto::sign_ins {
namespace {

using Maybe = std::optional<std::string>;
const Maybe none;

// A default port vanishes (443 for https, 80 for http) while 8443 and 8080 stay, and a single
// trailing slash is dropped. A bare "?" or "#" is refused even with nothing after it, and so is
// the path "//".
TEST(SignInOrigins, OriginOfTakesOnlyAWholeOrigin) {
  const std::pair<const char*, Maybe> cases[] = {
      {"https://forge.test", "https://forge.test"},
      {"https://forge.test/", "https://forge.test"},
      {"HTTPS://Forge.TEST:443/", "https://forge.test"},
      {"https://forge.test:8443", "https://forge.test:8443"},
      {"http://forge.test:80", "http://forge.test"},
      {"http://forge.test:8080/", "http://forge.test:8080"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"https://127.1/", "https://127.0.0.1"},
      {"https://forge.test/?", none},
      {"https://forge.test?x", none},
      {"https://forge.test/#", none},
      {"https://forge.test/a", none},
      {"https://forge.test//", none},
      {"https://me@forge.test", none},
      {"https://:pw@forge.test", "https://forge.test"},
      {"wss://forge.test", none},
      {"ftp://forge.test", none},
      {"ssh://git@forge.test/r", none},
      {"file:///x", none},
      {"forge.test", none},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(origin_of(text), want) << text;
  EXPECT_EQ(https_origin_of("https://forge.test/"), "https://forge.test");
  EXPECT_EQ(https_origin_of("http://forge.test/"), none);
}

// Text that origin_of would tidy, such as a trailing slash, an upper-case host or ":443", gives
// none here. A user name is accepted and left out of the answer, but an "@" inside it must be
// written as %40.
TEST(SignInOrigins, CanonicalKeysAreExactlyWhatTheStoreWrites) {
  const std::pair<const char*, Maybe> cases[] = {
      {"https://forge.test", "https://forge.test"},
      {"https://forge.test:8443", "https://forge.test:8443"},
      {"https://me@forge.test", "https://forge.test"},
      {"https://me%40x@forge.test:8443", "https://forge.test:8443"},
      {"https://forge.test/", none},
      {"https://Forge.test", none},
      {"https://forge.test:443", none},
      {"http://forge.test", none},
      {"https://me:pw@forge.test", none},
      {"https://me@x@forge.test", none},
      {"https://forge.test/a", none},
      {"https://forge.test?", none},
      {"https://forge.test#", none},
      {" https://forge.test", none},
      {"", none},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(canonical_origin(text), want) << text;
}

// An empty user name adds no "@" and returns the origin unchanged, so such a sign-in shares the
// key of the plain origin.
TEST(SignInOrigins, OriginWithUserPlacesTheEncodedNameBeforeTheHost) {
  EXPECT_EQ(origin_with_user("https://forge.test", "me"), "https://me@forge.test");
  EXPECT_EQ(origin_with_user("https://forge.test:8443", "a b@c"),
            "https://a%20b%40c@forge.test:8443");
  EXPECT_EQ(origin_with_user("https://forge.test", ""), "https://forge.test");
  EXPECT_EQ(origin_with_user("not a url", "me"), none);
  EXPECT_EQ(origin_with_user("file:///x", "me"), none);
}

// Surrounding whitespace is trimmed first, multi-byte whitespace included. The scp-like form
// "git@host:o/r.git" has no http or https scheme and so gives none.
TEST(SignInOrigins, RemoteOriginDropsEverythingButSchemeHostAndPort) {
  const std::pair<const char*, Maybe> cases[] = {
      {" HTTPS://Git.Example.COM:443/a.git?x#y ", "https://git.example.com"},
      {"\xe2\x80\x83\thttps://me:pw@forge.test/o/r.git\n\xc2\xa0", "https://forge.test"},
      {"http://H:8080/x", "http://h:8080"},
      {"https://forge.test:8443/o/r", "https://forge.test:8443"},
      {"git@host:o/r.git", none},
      {"ssh://git@host/r", none},
      {"file:///x", none},
      {"ftp://host/x", none},
      {"", none},
      {"   ", none},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(remote_origin(text), want) << text;
}

}  // namespace
}  // namespace zelto::sign_ins
