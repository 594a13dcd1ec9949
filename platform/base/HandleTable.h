// Handles given to callers are keys of a table, never addresses: a stale or
// forged handle simply finds nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tessaline {

// The first handle of a table whose handles carry TAG in their top bits, so
// that a handle of one kind passed where another is expected finds nothing.
constexpr uintptr_t TaggedHandleBase(uintptr_t tag) {
  if constexpr (sizeof(uintptr_t) >= 8) {
    return tag << 48;
  } else {
    return tag << 28;
  }
}

template <typename T>
class HandleTable {
 public:
  // The n-th handle added (counting from 1) is BASE + n * STEP; handles are
  // never reused.
  explicit HandleTable(uintptr_t base, uintptr_t step = 1) : base_(base), step_(step) {}

  uintptr_t Add(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uintptr_t handle = base_ + ++counter_ * step_;
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  std::shared_ptr<T> Find(uintptr_t handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }

  // The object removed, or null when HANDLE was not in the table.
  std::shared_ptr<T> Remove(uintptr_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  const uintptr_t base_;
  const uintptr_t step_;
  mutable std::mutex mutex_;
  uintptr_t counter_ = 0;
  std::unordered_map<uintptr_t, std::shared_ptr<T>> objects_;
};

}  // namespace tessaline
