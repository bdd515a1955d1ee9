// The session slots are process-wide: a test that touches them starts and
// ends with all of them empty, so the order of tests does not matter.
#pragma once

#include "bridge/session_slots.h"

#include <gtest/gtest.h>

namespace vantrel::bridge {

class EmptySlotsTest : public testing::Test {
protected:
    static void empty_all_slots() {
        AUTH_RESULT.take();
        PENDING_PAYMENT.take();
        PENDING_FIREBASE_TOKEN.take();
        APP_BASE_URL.set("");
        PAYMENT_COMPLETE.take_and_clear();
    }
    void SetUp() override { empty_all_slots(); }
    void TearDown() override { empty_all_slots(); }
};

}  // namespace vantrel::bridge
