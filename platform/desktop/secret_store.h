#pragma once
// Secrets of the sign-ins in the desktop's Secret Service (gnome-keyring, KWallet, ...), one item
// per secret name, found by the attributes `service` and `name` alone, so that
//   secret-tool lookup service zelto name 'https://forge.test#access'
// sees the same items. A keyring that stays locked is a failure, never "not found": a sign-in must
// not be dropped because the user dismissed an unlock prompt.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::platform {

class SecretStore {
 public:
  // The store of the service "zelto".
  SecretStore();
  // A store of another service (tests keep apart from each other with it).
  explicit SecretStore(std::string service);

  const std::string& service() const { return service_; }

  // The secret's text; none when no item has that name; a failure text when the Secret Service
  // cannot be reached, the item stays locked, or its secret cannot be read.
  std::expected<std::optional<std::string>, std::string> read(std::string_view name) const;
  // Creates or replaces the item in the default collection.
  std::expected<void, std::string> write(std::string_view name, std::string_view secret) const;
  // Removes every item of that name; a missing item is success.
  std::expected<void, std::string> remove(std::string_view name) const;

 private:
  std::string service_;
};

}  // namespace zelto::platform
