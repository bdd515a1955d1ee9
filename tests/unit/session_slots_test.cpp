#include "bridge/session_slots.h"
#include "empty_slots_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::bridge {
namespace {

using SessionSlots = EmptySlotsTest;

// Long enough to live on the heap, so a torn move shows up as a wrong text
// (and as a race under ThreadSanitizer).
AuthResult numbered_pair(int i) {
    return {"token-" + std::to_string(i) + std::string(40, 't'), "user" + std::to_string(i) + "@example.test"};
}

int number_of(const AuthResult& pair) {
    const int i = std::stoi(pair.token.substr(6));
    EXPECT_EQ(pair, numbered_pair(i)) << "pair torn apart";
    return i;
}

TEST_F(SessionSlots, PutReplacesAndTakeHandsOutOnce) {
    EXPECT_EQ(AUTH_RESULT.take(), std::nullopt);

    AUTH_RESULT.put({"first", "a@example.test"});
    AUTH_RESULT.put({"second", ""});
    PENDING_PAYMENT.put({"https://pay.test/p", "google", ""});
    PENDING_FIREBASE_TOKEN.put("id-token");

    EXPECT_EQ(AUTH_RESULT.take(), (AuthResult{"second", ""}));
    EXPECT_EQ(AUTH_RESULT.take(), std::nullopt);
    // The other slots are independent of the pair's.
    EXPECT_EQ(PENDING_PAYMENT.take(), (PendingPayment{"https://pay.test/p", "google", ""}));
    EXPECT_EQ(PENDING_PAYMENT.take(), std::nullopt);
    EXPECT_EQ(PENDING_FIREBASE_TOKEN.take(), "id-token");
    EXPECT_EQ(PENDING_FIREBASE_TOKEN.take(), std::nullopt);
}

TEST_F(SessionSlots, AppBaseUrlIsReplacedAndCopiedNeverCleared) {
    APP_BASE_URL.set("app://localhost/index.html");
    EXPECT_EQ(APP_BASE_URL.read_copy(), "app://localhost/index.html");
    EXPECT_EQ(APP_BASE_URL.read_copy(), "app://localhost/index.html");
    APP_BASE_URL.set("");
    EXPECT_EQ(APP_BASE_URL.read_copy(), "");
}

TEST_F(SessionSlots, FlagIsTakenOncePerRaise) {
    EXPECT_FALSE(PAYMENT_COMPLETE.take_and_clear());
    PAYMENT_COMPLETE.raise();
    PAYMENT_COMPLETE.raise();
    EXPECT_TRUE(PAYMENT_COMPLETE.take_and_clear());
    EXPECT_FALSE(PAYMENT_COMPLETE.take_and_clear());
}

// A producer puts each value only after the previous one was taken, so none
// may be lost; the consumer must see every value exactly once, in order.
TEST_F(SessionSlots, ConcurrentPutsAndTakesLoseAndDuplicateNothing) {
    constexpr int count = 5000;
    std::atomic<int> taken{0};
    std::vector<int> received;
    received.reserve(count);

    std::thread consumer([&] {
        while (taken.load() < count) {
            if (auto pair = AUTH_RESULT.take()) {
                received.push_back(number_of(*pair));
                taken.fetch_add(1);
            } else {
                std::this_thread::yield();
            }
        }
    });
    for (int i = 0; i < count; ++i) {
        AUTH_RESULT.put(numbered_pair(i));
        while (taken.load() <= i) std::this_thread::yield();
    }
    consumer.join();

    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(received[i], i);
    EXPECT_EQ(AUTH_RESULT.take(), std::nullopt);
}

// Without waiting, puts may replace values not yet taken; but no value is
// handed out twice and the last one put is never lost.
TEST_F(SessionSlots, UnpacedPutsNeverHandOutAValueTwice) {
    constexpr int count = 20000;
    std::atomic<bool> done{false};
    std::vector<int> received;

    std::thread consumer([&] {
        while (!done.load()) {
            if (auto pair = AUTH_RESULT.take()) received.push_back(number_of(*pair));
        }
    });
    for (int i = 0; i < count; ++i) AUTH_RESULT.put(numbered_pair(i));
    done.store(true);
    consumer.join();
    if (auto last = AUTH_RESULT.take()) received.push_back(number_of(*last));

    ASSERT_FALSE(received.empty());
    for (std::size_t k = 1; k < received.size(); ++k) ASSERT_LT(received[k - 1], received[k]);
    EXPECT_EQ(received.back(), count - 1);
}

// Two takers compete for every raise: each raise yields exactly one true.
TEST_F(SessionSlots, ConcurrentTakersSeeEachRaiseExactlyOnce) {
    constexpr int raises = 5000;
    std::atomic<int> trues{0};
    std::atomic<bool> done{false};
    const auto taker = [&] {
        while (!done.load()) {
            if (PAYMENT_COMPLETE.take_and_clear()) {
                trues.fetch_add(1);
            } else {
                std::this_thread::yield();
            }
        }
    };
    std::thread first(taker);
    std::thread second(taker);
    for (int i = 0; i < raises; ++i) {
        PAYMENT_COMPLETE.raise();
        while (trues.load() <= i) std::this_thread::yield();
    }
    done.store(true);
    first.join();
    second.join();

    EXPECT_EQ(trues.load(), raises);
    EXPECT_FALSE(PAYMENT_COMPLETE.take_and_clear());
}

}  // namespace
}  // namespace vantrel::bridge
