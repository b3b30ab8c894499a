#pragma once
// Test support for code that keeps secrets in the Secret Service: every test executable that
// includes this runs itself again under tests/with_keyring (a private session bus with an unlocked
// gnome-keyring), and can lock and unlock the default collection over D-Bus as a user would.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelto::platform::testing {

// Before main: when not yet under a keyring of its own, this process replaces itself with
// `tests/with_keyring <this executable> <its arguments>`.
inline const bool kUnderKeyring = [] {
  if (std::getenv("ZELTO_TEST_KEYRING") != nullptr) return true;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string wrapper = std::string(ZELTO_SOURCE_DIR) + "/tests/with_keyring";
  args.push_back(wrapper);
  args.push_back("/proc/self/exe");
  std::size_t start = 0;
  bool first = true;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    if (!first) args.push_back(all.substr(start, i - start));
    first = false;
    start = i + 1;
  }
  // /proc/self/exe is resolved by the kernel when with_keyring runs it, so keep the real path.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) args[1].assign(self, static_cast<std::size_t>(n));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(wrapper.c_str(), argv.data());
  std::perror("tests/with_keyring");
  std::_Exit(127);
}();

inline GDBusConnection* session_bus() {
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

inline std::string default_collection_path(GDBusConnection* bus) {
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, nullptr);
  if (r == nullptr) return {};
  const gchar* path = nullptr;
  g_variant_get(r, "(&o)", &path);
  std::string out = path;
  g_variant_unref(r);
  return out;
}

// Locks the default collection (org.freedesktop.Secret.Service.Lock); true when it worked.
inline bool lock_default_collection() {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return false;
  auto path = default_collection_path(bus);
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objects, "o", path.c_str());
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "Lock", g_variant_new("(ao)", &objects), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  bool ok = r != nullptr && !path.empty();
  if (r != nullptr) g_variant_unref(r);
  g_object_unref(bus);
  return ok;
}

// Unlocks it again with the keyring's password, without a prompt (gnome-keyring's own
// interface; the password travels in a plain session on this private bus).
inline bool unlock_default_collection() {
  const char* password = std::getenv("ZELTO_TEST_KEYRING_PASSWORD");
  GDBusConnection* bus = session_bus();
  if (bus == nullptr || password == nullptr) return false;
  auto path = default_collection_path(bus);
  GVariant* session = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
      G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  bool ok = false;
  if (session != nullptr) {
    GVariant* output = nullptr;
    const gchar* session_path = nullptr;
    g_variant_get(session, "(v&o)", &output, &session_path);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session_path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::string(password).size(), 1),
        "text/plain");
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", path.c_str(), secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    ok = r != nullptr;
    if (r != nullptr) g_variant_unref(r);
    g_variant_unref(output);
    g_variant_unref(session);
  }
  g_object_unref(bus);
  return ok;
}

// Runs a shell command line and answers its standard output (secret-tool in the tests).
inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace zelto::platform::testing
