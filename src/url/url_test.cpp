#include "src/url/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace zelto::url {
namespace {

// Addresses a browser and this parser must read alike: case, default and odd ports, user
// information, every IPv4 form, IPv6, dot segments, backslashes, blanks and controls, non-ASCII
// hosts, and the other schemes (a relay's ws/wss, ftp, ssh, file, scp-like git remotes).
const std::vector<std::string> kCorpus = {
    "https://forge.test",
    "HTTPS://Git.Example.COM:443/a.git?x#y",
    " \t https://forge.test/\n ",
    "\x01https://forge.test/\x1f",
    "https://fo\trge.te\nst/p\ra",
    "http://H:8080/x",
    "http://h:80/",
    "https://h:0443/",
    "https://h:00000000000000443/",
    "https://h:65535/",
    "https://h:65536/",
    "https://h:/",
    "https://h:8x/",
    "https://h:-1/",
    "https://:443/",
    "https:///forge.test/x",
    "https:forge.test/x",
    "https:\\\\forge.test\\a\\b",
    "https://forge.test\\a/../b",
    "https://me@forge.test",
    "https://me:secret@forge.test/",
    "https://:pw@forge.test/",
    "https://@forge.test/",
    "https://me@/x",
    "https://a:b@c:d@forge.test/",
    "https://m e\"<>`{}|^@forge.test/",
    "https://%41b@forge.test/",
    "https://user%40mail@forge.test/",
    "https://ex%41mple.com/",
    "https://ex%2Fample.com/",
    "https://%ff.com/",
    "https://a b.com/",
    "https://a<b.com/",
    "https://a%25b.com/",
    "https://a_b.com/",
    "https://a..b.com/",
    "https://-a-.com/",
    "https://ab--cd.com/",
    "https://xn--nxasmq6b.com/",
    "https://xn--a.com/",
    "https://bücher.example/",
    "https://BÜCHER.example/",
    "https://faß.de/",
    "https://日本語.jp/",
    "https://\xef\xbc\xa1.com/",
    "https://a\xe2\x80\x8d.com/",
    "https://\xd7\x90\x31.com/",
    "https://xn--.com/",
    "https://127.0.0.1/",
    "https://127.1/",
    "https://0x7f.1/",
    "https://0177.0.0.1/",
    "https://2130706433/",
    "https://0x7F000001/",
    "https://127.0.0.1./",
    "https://127.0.0.1../",
    "https://256.0.0.1/",
    "https://1.2.3.4.5/",
    "https://4294967295/",
    "https://4294967296/",
    "https://09/",
    "https://0x/",
    "https://1.2.3.09/",
    "https://foo.09/",
    "https://foo.0x1/",
    "https://1.2.3.4.example/",
    "https://[::1]/",
    "https://[::1]:8443/x",
    "https://[0:0:0:0:0:0:0:1]/",
    "https://[2001:DB8:0:0:1:0:0:1]/",
    "https://[2001:db8::0:1]/",
    "https://[1:0:0:2:0:0:0:3]/",
    "https://[1:2:3:4:5:6:7:8]/",
    "https://[1:2:3:4:5:6:7:8:9]/",
    "https://[::ffff:192.168.0.1]/",
    "https://[::ffff:192.168.0.256]/",
    "https://[::1.2.3]/",
    "https://[1::2::3]/",
    "https://[:1]/",
    "https://[::1/",
    "https://[::1]x/",
    "https://[gg::1]/",
    "https://forge.test/a/./b/../c",
    "https://forge.test/a/b/..",
    "https://forge.test/a/b/.",
    "https://forge.test/a/%2e/b/%2E%2e/c",
    "https://forge.test/../../x",
    "https://forge.test/a//b",
    "https://forge.test/ä b/\"q\"{}`^|",
    "https://forge.test/p?q=a b'\"<>#f r`<",
    "https://forge.test/?",
    "https://forge.test/#",
    "https://forge.test?x",
    "https://forge.test#x",
    "https://forge.test/%zz%41",
    "http://forge.test:8080",
    "wss://relay.example:443/ws",
    "ws://Relay.Example:80/",
    "wss://relay.example:8443/ws?x",
    "ftp://ftp.example:21/pub",
    "ftp://ftp.example:2121/",
    "git@host:o/r.git",
    "ssh://git@host/r",
    "ssh://git@Host:22/r?x#y",
    "foo://h?x",
    "foo://h#x",
    "foo://",
    "foo:///x",
    "foo:/.//p",
    "web+x:a b?c#d",
    "mailto:Me@Example.COM",
    "file:///x",
    "file://localhost/etc/x",
    "file://Host/x",
    "file:c:/x",
    "file:///C|/x/../..",
    "",
    "https",
    "https:",
    "://forge.test",
    "1http://forge.test",
    "forge.test/x",
};

struct Seen {
  bool ok = false;
  std::string href, username, password, hostname, port, pathname, search, hash;
};

// What Node's URL (the reference) makes of each input.
std::vector<Seen> node_results(const std::vector<std::string>& inputs) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("zelto-url-test-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "inputs.json") << nlohmann::json(inputs).dump();
    std::ofstream(dir / "read.js") << R"(
const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
console.log(JSON.stringify(inputs.map((s) => {
  try {
    const u = new URL(s);
    return [u.href, u.username, u.password, u.hostname, u.port, u.pathname, u.search, u.hash];
  } catch { return null; }
})));
)";
  }
  std::string command = "node " + (dir / "read.js").string() + " " + (dir / "inputs.json").string();
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove_all(dir);
  std::vector<Seen> seen;
  for (const auto& row : nlohmann::json::parse(out)) {
    Seen s;
    if (!row.is_null()) {
      s.ok = true;
      auto f = row.get<std::vector<std::string>>();
      s.href = f[0], s.username = f[1], s.password = f[2], s.hostname = f[3], s.port = f[4];
      s.pathname = f[5], s.search = f[6], s.hash = f[7];
    }
    seen.push_back(s);
  }
  return seen;
}

Seen ours(const std::string& input) {
  Seen s;
  auto u = parse(input);
  if (!u) return s;
  s.ok = true;
  s.href = u->href();
  s.username = u->username;
  s.password = u->password;
  s.hostname = u->host.value_or("");
  s.port = u->port ? std::to_string(*u->port) : "";
  s.pathname = u->pathname();
  // Node shows an empty query or fragment as nothing at all.
  s.search = u->query && !u->query->empty() ? "?" + *u->query : "";
  s.hash = u->fragment && !u->fragment->empty() ? "#" + *u->fragment : "";
  return s;
}

TEST(Url, ReadsTheCorpusAsNodeDoes) {
  auto expected = node_results(kCorpus);
  ASSERT_EQ(expected.size(), kCorpus.size());
  for (std::size_t i = 0; i < kCorpus.size(); ++i) {
    const auto& want = expected[i];
    auto got = ours(kCorpus[i]);
    SCOPED_TRACE("input: " + nlohmann::json(kCorpus[i]).dump());
    ASSERT_EQ(got.ok, want.ok) << (got.ok ? got.href : "(failure)");
    if (!want.ok) continue;
    EXPECT_EQ(got.href, want.href);
    EXPECT_EQ(got.username, want.username);
    EXPECT_EQ(got.password, want.password);
    EXPECT_EQ(got.hostname, want.hostname);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.pathname, want.pathname);
    EXPECT_EQ(got.search, want.search);
    EXPECT_EQ(got.hash, want.hash);
    auto again = parse(got.href);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), got.href);
  }
}

TEST(Url, KeepsAnEmptyQueryAndFragmentApartFromNone) {
  auto u = parse("https://h/?#");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->query, "");
  EXPECT_EQ(u->fragment, "");
  auto v = parse("https://h/");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->query);
  EXPECT_FALSE(v->fragment);
}

TEST(Url, RefusesTextThatIsNotUtf8) {
  EXPECT_FALSE(parse("https://h/\xff"));
  EXPECT_FALSE(parse("https://h\xc3/"));
}

TEST(Url, SetsAUserNameOnlyWhereOneCanStand) {
  auto u = parse("https://forge.test");
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->set_username("me@x y"));
  EXPECT_EQ(u->href(), "https://me%40x%20y@forge.test/");
  ASSERT_TRUE(u->set_username(""));
  EXPECT_EQ(u->href(), "https://forge.test/");
  for (const char* no_user : {"file:///x", "mailto:a@b", "foo:///x"}) {
    auto f = parse(no_user);
    ASSERT_TRUE(f) << no_user;
    EXPECT_FALSE(f->set_username("me")) << no_user;
    EXPECT_EQ(f->username, "") << no_user;
  }
}

TEST(Url, PercentDecodingKeepsWhatIsNotAnEscape) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"a%20b%2Fc", "a b/c"},
      {"%e2%82%AC", "\xE2\x82\xAC"},
      {"%00", std::string(1, '\0')},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%4g%g4", "%4g%g4"},
      {"%%41", "%A"},
      {"+", "+"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(percent_decode(text), bytes) << text;
}

}  // namespace
}  // namespace zelto::url
