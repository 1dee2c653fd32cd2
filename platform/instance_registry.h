// Each window's registry of shared instances, found by type and an optional tag.
#pragma once

#include <QHash>
#include <QString>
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
    return true;
  }

  int size() const { return static_cast<int>(entries_.size()); }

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
};

}  // namespace cv
