// PyRef: owner of one strong reference. Borrowed references stay raw PyObject* and are never
// released by the code that holds them.
#pragma once

#include <utility>

#include "python.hpp"

namespace qirex {

class PyRef {
public:
    PyRef() noexcept = default;
    // Takes over a new reference (or null).
    static PyRef steal(PyObject* o) noexcept { return PyRef(o); }
    static PyRef borrow(PyObject* o) noexcept {
        Py_XINCREF(o);
        return PyRef(o);
    }

    PyRef(PyRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        PyRef(std::move(other)).swap(*this);
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    // Forced inline: a moved-from PyRef, as on every success path, then costs nothing, where GCC
    // otherwise calls an out-of-line copy of Py_XDECREF to find the null.
    [[gnu::always_inline]] ~PyRef() { Py_XDECREF(ptr_); }

    PyObject* get() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
    void swap(PyRef& other) noexcept { std::swap(ptr_, other.ptr_); }

private:
    explicit PyRef(PyObject* o) noexcept : ptr_(o) {}
    PyObject* ptr_ = nullptr;
};

}  // namespace qirex
