// Each window's registry of shared instances, found by type and an optional tag.
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <typeindex>

namespace cv {

class InstanceRegistry {
 public:
  // Registers `instance` under its type and tag, replacing a non-permanent entry. A permanent entry
  // stays for the registry's life: put and remove leave it alone. Returns the registered instance.
  template <typename T>
  std::shared_ptr<T> put(std::shared_ptr<T> instance, const QString &tag = {}, bool permanent = false) {
    const Key k{std::type_index(typeid(T)), tag};
    auto it = entries_.find(k);
    if (it != entries_.end() && it->permanent) return std::static_pointer_cast<T>(it->instance);
    entries_.insert(k, Entry{instance, permanent});
    ++generation_;
    return instance;
  }

  template <typename T>
  std::shared_ptr<T> find(const QString &tag = {}) const {
    auto it = entries_.find(Key{std::type_index(typeid(T)), tag});
    return it == entries_.end() ? nullptr : std::static_pointer_cast<T>(it->instance);
  }

  template <typename T>
  bool has(const QString &tag = {}) const {
    return entries_.contains(Key{std::type_index(typeid(T)), tag});
  }

  // Removes a non-permanent entry; returns whether one was removed.
  template <typename T>
  bool remove(const QString &tag = {}) {
    auto it = entries_.find(Key{std::type_index(typeid(T)), tag});
    if (it == entries_.end() || it->permanent) return false;
    entries_.erase(it);
    ++generation_;
    return true;
  }

  int size() const { return static_cast<int>(entries_.size()); }

  // Changes whenever an entry is added, replaced or removed. While it stays the same, an instance
  // found earlier is still the registered one (and alive, the registry holding it): a caller on a
  // hot path may keep it instead of looking it up again.
  uint64_t generation() const { return generation_; }

 private:
  struct Key {
    std::type_index type;
    QString tag;
    bool operator==(const Key &o) const { return type == o.type && tag == o.tag; }
  };
  friend size_t qHash(const Key &k, size_t seed) { return qHashMulti(seed, k.type.hash_code(), k.tag); }
  struct Entry {
    std::shared_ptr<void> instance;
    bool permanent = false;
  };
  QHash<Key, Entry> entries_;
  uint64_t generation_ = 0;
};

// One lookup of a type and tag, kept between calls while the registry is unchanged: for code that
// looks the same instance up on every input event. Null when nothing is registered. The pointer is
// good until the registry changes or goes; get() checks the first on every call.
template <typename T>
class CachedInstance {
 public:
  T *get(const InstanceRegistry &registry, const QString &tag = {}) {
    return get(registry, tag, [&tag] { return tag; });
  }
  // The same where the tag is made from `key` (a peer id): `makeTag` runs only when the key or the
  // registry changed.
  template <typename MakeTag>
  T *get(const InstanceRegistry &registry, const QString &key, MakeTag makeTag) {
    if (!valid_ || generation_ != registry.generation() || key_ != key) {
      instance_ = registry.find<T>(makeTag()).get();
      generation_ = registry.generation();
      key_ = key;
      valid_ = true;
    }
    return instance_;
  }

 private:
  bool valid_ = false;
  uint64_t generation_ = 0;
  QString key_;
  T *instance_ = nullptr;
};

}  // namespace cv
