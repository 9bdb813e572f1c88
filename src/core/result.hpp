// Expected<T, E>: a value or an error, shaped like std::expected so that it can become one
// once the toolchains we build with ship it in C++20 mode.
//
// No Python here: the pure date-time core uses it as well as the module shell.
#pragma once

#include <cassert>
#include <concepts>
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

// Opt-in for Expected<T, E> to keep its error inside a T that no valid value equals, instead of
// beside it with a flag. A specialization of ValueNiche<T, E> provides
//   static constexpr T with_error(E error) noexcept;     // such a T, holding `error`
//   static constexpr bool holds_error(const T&) noexcept; // true exactly for what with_error built
//   static constexpr E error(const T&) noexcept;          // the error with_error was given
// Expected<T, E> is then exactly a T and trivially copyable, so a function returns it in registers
// wherever it would return a T in registers (16 bytes or less on x86-64). The specialization must
// be visible wherever Expected<T, E> is used.
template <class T, class E>
struct ValueNiche;

template <class T, class E>
concept ErrorFitsInValue = std::is_trivially_copyable_v<T> && requires(const T& t, E e) {
    { ValueNiche<T, E>::with_error(e) } -> std::same_as<T>;
    { ValueNiche<T, E>::holds_error(t) } -> std::same_as<bool>;
    { ValueNiche<T, E>::error(t) } -> std::same_as<E>;
};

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

// A value, or an error held in the value's niche (see ValueNiche). error() returns a copy. A value
// in the niche would read as an error: the constructor asserts that it is not given one.
template <class T, class E>
requires ErrorFitsInValue<T, E>
class [[nodiscard]] Expected<T, E> {
    using Niche = ValueNiche<T, E>;

public:
    constexpr Expected(const T& value) noexcept : value_(value) {
        assert(!Niche::holds_error(value_));
    }
    template <class G>
    constexpr Expected(Unexpected<G>&& u) noexcept : value_(Niche::with_error(E(u.error))) {}

    constexpr bool has_value() const noexcept { return !Niche::holds_error(value_); }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    // Precondition for the value accessors: has_value(); for error(): !has_value(). Both are
    // asserted in debug builds.
    constexpr T& operator*() & noexcept {
        assert(has_value());
        return value_;
    }
    constexpr const T& operator*() const& noexcept {
        assert(has_value());
        return value_;
    }
    constexpr T&& operator*() && noexcept {
        assert(has_value());
        return std::move(value_);
    }
    constexpr T* operator->() noexcept {
        assert(has_value());
        return &value_;
    }
    constexpr const T* operator->() const noexcept {
        assert(has_value());
        return &value_;
    }
    constexpr E error() const noexcept {
        assert(!has_value());
        return Niche::error(value_);
    }

private:
    T value_;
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
