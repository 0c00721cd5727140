// A word of the driver's state that threads read and write without a lock, each access on its
// own (GetLightStatus and StartScan both set the lamp's ready flag): every load and store is
// atomic, and nothing else is ordered by them. It copies and compares like the plain value.
#pragma once

#include <atomic>

namespace s120 {

template <typename T>
class RelaxedWord {
  public:
    RelaxedWord(T value = T{}) : value_(value) {}  // NOLINT: converts like the plain value
    RelaxedWord(const RelaxedWord& other) : value_(other.load()) {}
    RelaxedWord& operator=(const RelaxedWord& other) {
        store(other.load());
        return *this;
    }
    RelaxedWord& operator=(T value) {
        store(value);
        return *this;
    }
    operator T() const { return load(); }  // NOLINT

    T load() const { return value_.load(std::memory_order_relaxed); }
    void store(T value) { value_.store(value, std::memory_order_relaxed); }

  private:
    std::atomic<T> value_;
};

}  // namespace s120
