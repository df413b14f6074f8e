// Intrusive reference-counted handles of the host product's base library.
#pragma once

#include <atomic>
#include <utility>

// Keeps the reference count inside the object, so several handles can be built from the same raw
// pointer and still share one count. It starts at 0; the first SP raises it to 1, and the last
// release deletes the object.
class SPBase {
 public:
  SPBase() = default;
  SPBase(const SPBase&) = delete;
  SPBase& operator=(const SPBase&) = delete;
  virtual ~SPBase() = default;

  void spAddRef() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the object when the last reference goes.
  void spRelease() const noexcept {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier writes visible before the delete.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  long spRefCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

 private:
  mutable std::atomic<long> refs_{0};
};

template <typename T>
class SP {
 public:
  SP() noexcept = default;
  SP(T* p) noexcept : p_(p) {  // NOLINT(google-explicit-constructor): handle semantics
    if (p_) p_->spAddRef();
  }
  SP(const SP& o) noexcept : SP(o.p_) {}
  SP(SP&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~SP() { reset(); }
  // Taking o by value leaves the old object in o, which releases it on return; self-assignment
  // works too.
  SP& operator=(SP o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void reset() noexcept {
    if (p_) std::exchange(p_, nullptr)->spRelease();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  bool isNull() const noexcept { return p_ == nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
