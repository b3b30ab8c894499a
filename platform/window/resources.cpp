#include "platform/window/resources.h"

#include <fmt/format.h>

namespace zelto::window {

ResourceId ResourceTable::add(const CallingWindow& owner, std::string kind,
                              std::shared_ptr<void> object) {
  std::lock_guard lock(mutex_);
  ResourceId rid = next_++;
  entries_.emplace(rid, Entry{owner.label, owner.connection, std::move(kind), std::move(object)});
  return rid;
}

std::shared_ptr<void> ResourceTable::find_any(const CallingWindow& owner, ResourceId rid,
                                              std::string_view kind) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.label != owner.label ||
      it->second.connection != owner.connection) {
    return nullptr;
  }
  if (!kind.empty() && it->second.kind != kind) return nullptr;
  return it->second.object;
}

std::optional<std::string> ResourceTable::kind_of(const CallingWindow& owner,
                                                  ResourceId rid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.label != owner.label ||
      it->second.connection != owner.connection) {
    return std::nullopt;
  }
  return it->second.kind;
}

bool ResourceTable::release(const CallingWindow& owner, ResourceId rid) {
  std::shared_ptr<void> dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.label != owner.label ||
        it->second.connection != owner.connection) {
      return false;
    }
    dropped = std::move(it->second.object);
    entries_.erase(it);
  }
  return true;
}

template <class Match>
void ResourceTable::release_if(Match match) {
  std::vector<std::shared_ptr<void>> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (match(it->second)) {
        dropped.push_back(std::move(it->second.object));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Newest first, as objects made later may rest on earlier ones (a menu on its items).
  while (!dropped.empty()) dropped.pop_back();
}

void ResourceTable::release_page(std::string_view label, std::uint64_t connection) {
  release_if([&](const Entry& e) { return e.label == label && e.connection == connection; });
}

void ResourceTable::release_window(std::string_view label) {
  release_if([&](const Entry& e) { return e.label == label; });
}

void ResourceTable::release_all() {
  release_if([](const Entry&) { return true; });
}

std::string ResourceTable::unknown(ResourceId rid) {
  return fmt::format("resource id {} is unknown", rid);
}

}  // namespace zelto::window
