#pragma once
/// `Memo<T>`: a value derived from the object that holds the memo, made on
/// first need and kept for the calls that follow.
///
/// A copy of the holder may be changed (the very reason to copy a value), so
/// a memo is not copied with it: the copy starts empty and derives its own
/// value when asked. Moving the holder moves the memo with the data it was
/// derived from. Holders change what a memo derives from only by making a new
/// object, never in place once a value is kept. `T` may be an incomplete
/// type where the memo is only held.

#include <memory>
#include <mutex>

namespace vz {

template <class T>
class Memo {
public:
    Memo() = default;
    Memo(const Memo&) noexcept {}
    Memo(Memo&& other) noexcept : value_(other.take()) {}
    Memo& operator=(const Memo&) noexcept {
        forget();
        return *this;
    }
    Memo& operator=(Memo&& other) noexcept {
        if (this != &other) {
            auto taken = other.take();
            const std::lock_guard lock(mutex_);
            value_ = std::move(taken);
        }
        return *this;
    }
    ~Memo() = default;

    /// The kept value; otherwise the one `make()` returns, kept unless it is
    /// null. Safe from several threads: one makes, the others wait for it.
    template <class Make>
    std::shared_ptr<const T> get(Make&& make) const {
        const std::lock_guard lock(mutex_);
        if (!value_) value_ = make();
        return value_;
    }

    /// The kept value, or null.
    std::shared_ptr<const T> peek() const {
        const std::lock_guard lock(mutex_);
        return value_;
    }

    /// Drops the kept value.
    void forget() const {
        const std::lock_guard lock(mutex_);
        value_.reset();
    }

private:
    std::shared_ptr<const T> take() noexcept {
        const std::lock_guard lock(mutex_);
        return std::move(value_);
    }

    mutable std::mutex mutex_;
    mutable std::shared_ptr<const T> value_;
};

}  // namespace vz
