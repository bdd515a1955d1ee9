#include "bridge/session_slots.h"

#include <system_error>
#include <utility>

namespace vantrel::bridge {

namespace {

// Locking a std::mutex reports failure by throwing; a slot treats that as
// "leave everything as it is" rather than letting it reach a page or the
// callback's browser.
bool acquire(std::unique_lock<std::mutex>& lock) noexcept {
    try {
        lock.lock();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

template <typename T>
void OptionalSlot<T>::put(T value) noexcept {
    std::optional<T> incoming(std::move(value));
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!acquire(lock)) return;
    value_.swap(incoming);
    lock.unlock();
    // The replaced value, if any, is freed here, outside the lock.
}

template <typename T>
std::optional<T> OptionalSlot<T>::take() noexcept {
    std::optional<T> out;
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!acquire(lock)) return out;
    out.swap(value_);
    return out;
}

void TextSlot::set(std::string text) noexcept {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!acquire(lock)) return;
    if (text_) {
        text_->swap(text);
    } else {
        text_.emplace(std::move(text));
    }
    lock.unlock();
}

std::string TextSlot::read_copy() const {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!acquire(lock) || !text_) return {};
    return *text_;
}

template class OptionalSlot<AuthResult>;
template class OptionalSlot<PendingPayment>;
template class OptionalSlot<std::string>;

constinit OptionalSlot<AuthResult> AUTH_RESULT;
constinit OptionalSlot<PendingPayment> PENDING_PAYMENT;
constinit OptionalSlot<std::string> PENDING_FIREBASE_TOKEN;
constinit TextSlot APP_BASE_URL;
constinit FlagSlot PAYMENT_COMPLETE;

}  // namespace vantrel::bridge
