// Expected<T, E>: a value or an error, shaped like std::expected so that it can become one
// once the toolchains we build with ship it in C++20 mode.
//
// No Python here: the pure date-time core uses it as well as the module shell.
#pragma once

#include <cassert>
#include <new>
#include <type_traits>
#include <utility>

namespace qirex {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected(const T& value) : has_value_(true) { new (&value_) T(value); }
    Expected(T&& value) : has_value_(true) { new (&value_) T(std::move(value)); }
    template <class G>
    Expected(Unexpected<G>&& u) : has_value_(false) {
        new (&error_) E(std::move(u.error));
    }
    Expected(Expected&& other) noexcept : has_value_(other.has_value_) {
        if (has_value_) {
            new (&value_) T(std::move(other.value_));
        } else {
            new (&error_) E(std::move(other.error_));
        }
    }
    Expected(const Expected&) = delete;
    Expected& operator=(const Expected&) = delete;
    Expected& operator=(Expected&&) = delete;
    ~Expected() {
        if (has_value_) {
            value_.~T();
        } else {
            error_.~E();
        }
    }

    bool has_value() const noexcept { return has_value_; }
    explicit operator bool() const noexcept { return has_value_; }

    // Precondition for the value accessors: has_value(); for error(): !has_value(). Both are
    // asserted in debug builds.
    T& operator*() & noexcept {
        assert(has_value_);
        return value_;
    }
    const T& operator*() const& noexcept {
        assert(has_value_);
        return value_;
    }
    T&& operator*() && noexcept {
        assert(has_value_);
        return std::move(value_);
    }
    T* operator->() noexcept {
        assert(has_value_);
        return &value_;
    }
    const T* operator->() const noexcept {
        assert(has_value_);
        return &value_;
    }
    E& error() & noexcept {
        assert(!has_value_);
        return error_;
    }
    const E& error() const& noexcept {
        assert(!has_value_);
        return error_;
    }
    E&& error() && noexcept {
        assert(!has_value_);
        return std::move(error_);
    }

private:
    bool has_value_;
    union {
        T value_;
        E error_;
    };
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() : has_value_(true) {}
    template <class G>
    Expected(Unexpected<G>&& u) : has_value_(false) {
        new (&error_) E(std::move(u.error));
    }
    Expected(Expected&& other) noexcept : has_value_(other.has_value_) {
        if (!has_value_) new (&error_) E(std::move(other.error_));
    }
    Expected(const Expected&) = delete;
    Expected& operator=(const Expected&) = delete;
    Expected& operator=(Expected&&) = delete;
    ~Expected() {
        if (!has_value_) error_.~E();
    }

    bool has_value() const noexcept { return has_value_; }
    explicit operator bool() const noexcept { return has_value_; }
    // Precondition: !has_value(), asserted in debug builds.
    E& error() & noexcept {
        assert(!has_value_);
        return error_;
    }
    E&& error() && noexcept {
        assert(!has_value_);
        return std::move(error_);
    }

private:
    bool has_value_;
    union {
        E error_;
    };
};

}  // namespace qirex
