// Owning handles for GLib and GObject resources.
//
// `adopt` takes over a reference the caller already owns (the result of a
// *_new or transfer-full call); `retain` adds a reference of our own to a
// borrowed pointer. Nothing else in the program calls g_object_unref,
// g_bytes_unref, g_error_free or g_free by hand.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace vantrel::glib {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};

// A reference-counted GObject: copies add a reference, destruction drops one.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref& other) : ptr_(other.ptr_ ? static_cast<T*>(g_object_ref(other.ptr_)) : nullptr) {}
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~Ref() {
        if (ptr_) g_object_unref(ptr_);
    }

    static Ref adopt(T* owned) { return Ref(owned); }
    static Ref retain(T* borrowed) {
        return Ref(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // Hands the reference on, for APIs that take ownership (transfer full).
    T* release() { return std::exchange(ptr_, nullptr); }

private:
    explicit Ref(T* ptr) : ptr_(ptr) {}
    T* ptr_ = nullptr;
};

template <typename T>
Ref<T> adopt(T* owned) {
    return Ref<T>::adopt(owned);
}
template <typename T>
Ref<T> retain(T* borrowed) {
    return Ref<T>::retain(borrowed);
}

using Bytes = std::unique_ptr<GBytes, BytesUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using String = std::unique_ptr<char, Free>;

inline Bytes adopt_bytes(GBytes* owned) { return Bytes(owned); }
inline String adopt_string(char* owned) { return String(owned); }

// The text of a g_free'd string, or `fallback` when it is null.
inline std::string take_string(char* owned, std::string fallback = {}) {
    String holder(owned);
    return holder ? std::string(holder.get()) : std::move(fallback);
}

// Collects a GError from a call that reports one through `GError**`.
class ErrorSlot {
public:
    GError** out() { return &raw_; }
    ~ErrorSlot() {
        if (raw_) g_error_free(raw_);
    }
    explicit operator bool() const { return raw_ != nullptr; }
    std::string message() const { return raw_ ? raw_->message : std::string(); }

private:
    GError* raw_ = nullptr;
};

}  // namespace vantrel::glib
