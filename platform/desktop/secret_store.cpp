/*
 * Reads, writes and removes secrets through libsecret, blocking until the Secret Service has
 * answered. Each operation gets a reference to the service, builds the two lookup attributes,
 * makes one call and gives the reference back before it looks at the outcome. No schema is passed,
 * so the attributes alone identify an item. Failures come back as text made of a fixed phrase and
 * libsecret's message.
 */
#include "platform/desktop/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace zelto::platform {

namespace {

// unique_ptr does not call its deleter on null, so an ErrorPtr can wrap the error pointer whether
// or not the call failed.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// Only reads the error; the caller still owns it. Without a message the result is the bare phrase,
// otherwise for example "no Secret Service: <message>".
std::string error_text(const char* what, GError* error) {
  std::string text = what;
  if (error != nullptr && error->message != nullptr) text += std::string(": ") + error->message;
  return text;
}

Attributes attributes_of(const std::string& service, std::string_view name) {
  // The table frees its keys and values with g_free, so even the literal keys must go in as
  // copies.
  Attributes attrs(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attrs.get(), g_strdup("service"), g_strdup(service.c_str()));
  // A string_view need not end in a NUL, so the copy is bounded by its size.
  g_hash_table_insert(attrs.get(), g_strdup("name"), g_strndup(name.data(), name.size()));
  return attrs;
}

// The shared connection to the Secret Service with a session for passing secrets. libsecret keeps
// it for the process; a failure (no bus, no service) is not kept, so a later call tries again.
std::expected<SecretService*, std::string> service_connection() {
  GError* raw = nullptr;
  // On success the caller owns a reference and must unref it.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (service == nullptr) return std::unexpected(error_text("no Secret Service", error.get()));
  return service;
}

}  // namespace

SecretStore::SecretStore() : service_("zelto") {}
SecretStore::SecretStore(std::string service) : service_(std::move(service)) {}

std::expected<std::optional<std::string>, std::string> SecretStore::read(
    std::string_view name) const {
  auto service = service_connection();
  if (!service) return std::unexpected(service.error());
  auto attrs = attributes_of(service_, name);
  GError* raw = nullptr;
  // Asks for locked items to be unlocked (the desktop may prompt); an item that stays locked is
  // still listed, and counts as a failure below.
  GList* items = secret_service_search_sync(
      *service, nullptr, attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw);
  ErrorPtr error(raw);
  g_object_unref(*service);
  if (error) return std::unexpected(error_text("the keyring could not be searched", error.get()));
  // An empty list without an error means that there is no such item: a success holding an empty
  // optional, distinct from the failures below.
  if (items == nullptr) return std::optional<std::string>{};
  // The locked failure is the starting value and is replaced only once the item proves to be
  // unlocked.
  std::expected<std::optional<std::string>, std::string> result =
      std::unexpected(std::string("the keyring is locked"));
  // Without SECRET_SEARCH_ALL the search gives at most one item, so the head of the list is all
  // there is.
  auto* item = static_cast<SecretItem*>(items->data);
  if (!secret_item_get_locked(item)) {
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // Copied by length, so NUL bytes inside the secret survive, and before the unref, since the
      // bytes belong to `value`.
      result = std::optional<std::string>(std::string(bytes, length));
      secret_value_unref(value);
    } else {
      result = std::unexpected(std::string("the secret could not be read from the keyring"));
    }
  }
  g_list_free_full(items, g_object_unref);
  return result;
}

std::expected<void, std::string> SecretStore::write(std::string_view name,
                                                    std::string_view secret) const {
  auto service = service_connection();
  if (!service) return std::unexpected(service.error());
  auto attrs = attributes_of(service_, name);
  // The label is for people looking through the keyring; lookups use the attributes only.
  std::string label = "Zelto: " + std::string(name);
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* raw = nullptr;
  gboolean stored =
      secret_service_store_sync(*service, nullptr, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                label.c_str(), value, nullptr, &raw);
  ErrorPtr error(raw);
  secret_value_unref(value);
  g_object_unref(*service);
  if (!stored) return std::unexpected(error_text("the keyring refused the secret", error.get()));
  return {};
}

std::expected<void, std::string> SecretStore::remove(std::string_view name) const {
  auto service = service_connection();
  if (!service) return std::unexpected(service.error());
  auto attrs = attributes_of(service_, name);
  GError* raw = nullptr;
  // The returned flag is also FALSE when nothing matched, so it is left aside and only the error
  // decides. This makes removing a missing item a success.
  secret_service_clear_sync(*service, nullptr, attrs.get(), nullptr, &raw);
  ErrorPtr error(raw);
  g_object_unref(*service);
  if (error) return std::unexpected(error_text("the secret could not be removed", error.get()));
  return {};
}

}  // namespace zelto::platform
