// Process-wide slots that carry sign-in results between the callback server
// thread, the navigation watcher and the page commands, across page loads.
//
// They are statics with constant initialisation: they exist before any
// thread starts and need no set-up call. Each lock-guarded slot has a lock of
// its own, held only while a value is moved in or out; no code path holds two
// of them at once. The payment flag is a lock-free atomic.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::bridge {

// The account token of a completed social sign-in (never empty) and the
// account's e-mail address (empty when the callback carried none).
struct AuthResult {
    std::string token;
    std::string email;
    bool operator==(const AuthResult&) const = default;
};

// A new social account that must pay before it is activated. The payment
// link is never empty; the provider and the USD link may be.
struct PendingPayment {
    std::string payment_url;
    std::string provider;
    std::string payment_url_usd;
    bool operator==(const PendingPayment&) const = default;
};

// Empty or full. Put replaces the value, take moves it out: each value that
// is put reaches at most one taker.
template <typename T>
class OptionalSlot {
public:
    constexpr OptionalSlot() = default;
    OptionalSlot(const OptionalSlot&) = delete;
    OptionalSlot& operator=(const OptionalSlot&) = delete;

    // A lock that cannot be taken leaves the old value in place.
    void put(T value) noexcept;
    // Empty when the slot was empty, or when its lock cannot be taken.
    std::optional<T> take() noexcept;

private:
    std::mutex mutex_;
    std::optional<T> value_;
};

// A text that is replaced and copied, never cleared.
class TextSlot {
public:
    constexpr TextSlot() = default;
    TextSlot(const TextSlot&) = delete;
    TextSlot& operator=(const TextSlot&) = delete;

    // A lock that cannot be taken leaves the old text in place.
    void set(std::string text) noexcept;
    // The empty text when the lock cannot be taken.
    std::string read_copy() const;

private:
    mutable std::mutex mutex_;
    // Held as an optional (empty until the first set) because an empty
    // std::string cannot be constant-initialised with every compiler we build with.
    std::optional<std::string> text_;
};

class FlagSlot {
public:
    constexpr FlagSlot() = default;
    FlagSlot(const FlagSlot&) = delete;
    FlagSlot& operator=(const FlagSlot&) = delete;

    void raise() noexcept { flag_.store(true, std::memory_order_seq_cst); }
    // True once per raise, however many threads ask.
    bool take_and_clear() noexcept { return flag_.exchange(false, std::memory_order_seq_cst); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> flag_{false};
};

extern template class OptionalSlot<AuthResult>;
extern template class OptionalSlot<PendingPayment>;
extern template class OptionalSlot<std::string>;

// Filled by the callback server, taken by `check_auth_result`.
extern constinit OptionalSlot<AuthResult> AUTH_RESULT;
// Filled by the callback server, taken by `check_pending_payment`.
extern constinit OptionalSlot<PendingPayment> PENDING_PAYMENT;
// The identity token of the sign-in that left a pending payment; taken by
// `get_pending_firebase_token`, usually after the payment, page loads later.
extern constinit OptionalSlot<std::string> PENDING_FIREBASE_TOKEN;
// The page that last stored its address; where the window returns after a payment.
extern constinit TextSlot APP_BASE_URL;
// Raised on the return from the payment provider; taken by `check_payment_complete`.
extern constinit FlagSlot PAYMENT_COMPLETE;

}  // namespace vantrel::bridge
