/*
 * Tests the loopback callback server that start_callback_server launches. Each test starts its own
 * server with port 0 so it gets a free port, then talks to it over raw TCP sockets. It compares
 * the whole reply byte for byte with one of two canned responses and checks which session slots
 * were filled and how often the success action ran. The fixture derives from EmptySlotsTest, so
 * the slots are empty at the start and end of each test.
 */
#include "bridge/auth_callback_server.h"

#include "bridge/session_slots.h"
#include "empty_slots_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

namespace vantrel::bridge {
namespace {

using namespace std::chrono_literals;

// The exact reply for an accepted callback, headers included. Because the comparison is byte for
// byte, any change to the server's page must be copied here, with a matching Content-Length.
const std::string success_bytes =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 604\r\nConnection: close\r\n\r\n"
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>Vantrel</title>\n"
    "<style>body{margin:0;font-family:sans-serif;background:#0d1117;color:#fff;\n"
    "display:flex;align-items:center;justify-content:center;min-height:100vh}\n"
    ".card{text-align:center;padding:40px}.icon{font-size:4em}.title{color:#4ade80;\n"
    "font-size:1.8em;margin:16px 0}.sub{color:#888}</style></head>\n"
    "<body><div class=\"card\"><div class=\"icon\">\xE2\x9C\x93</div>\n"
    "<div class=\"title\">Authentication Complete</div>\n"
    "<div class=\"sub\">You can close this tab and return to Vantrel.</div>\n"
    "<script>setTimeout(()=>window.close(),2500)</script>\n"
    "</div></body></html>";

// The exact reply to every request that is not an accepted callback, including an empty one.
const std::string invalid_bytes =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 58\r\nConnection: close\r\n\r\n"
    "<!DOCTYPE html><html><body>Invalid callback.</body></html>";

// A client socket that closes itself; reads give up after 10 s so that a
// faulty server fails the test instead of hanging it.
class Client {
public:
    Client(std::uint16_t port, const char* address = "127.0.0.1") : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // After 10 s of silence, recv returns -1 with EAGAIN instead of blocking. The check in
        // receive_all then fails, because that errno is neither a clean close nor ECONNRESET.
        const timeval patience{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &target.sin_addr);
        // Only success is recorded. Tests that expect a refused connection, such as the
        // loopback-only test, read connected() rather than asserting here.
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    }
    // The destructor closes fd_, so a copy would close the same descriptor twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { ::close(fd_); }

    bool connected() const { return connected_; }

    void send(const std::string& data) const {
        std::size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL turns a write to a peer that has already closed into an EPIPE error
            // rather than a SIGPIPE that would end the test process. The loop resends whatever a
            // partial send left over.
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            // An ASSERT in a void helper only returns from send, so the calling test keeps running
            // with the failure recorded.
            ASSERT_GT(n, 0) << "send failed: errno " << errno;
            sent += static_cast<std::size_t>(n);
        }
    }
    // Half-closes the socket so the server sees end of stream after zero bytes, while the reply
    // can still be read.
    void end_request() const { ::shutdown(fd_, SHUT_WR); }

    // Everything the server sends until it closes the connection.
    std::string receive_all() const {
        std::string received;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // A close with part of our request unread arrives as a reset.
            EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "recv failed: errno " << errno;
            return received;
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

class AuthCallbackServer : public EmptySlotsTest {
protected:
    // A server of its own on a free port; counts the success actions. The
    // server outlives the test, so it shares the counter rather than borrowing it.
    std::uint16_t start(std::chrono::milliseconds read_timeout = 3s) {
        // The lambda holds its own copy of the shared_ptr, so the count stays valid for as long as
        // the server keeps the callback.
        const auto port = start_callback_server(0, read_timeout, [counter = successes_] { counter->fetch_add(1); });
        EXPECT_TRUE(port.has_value());
        // A failed start yields port 0. Later connects then fail with the cause already recorded.
        return port.value_or(0);
    }

    // Sends the request without half-closing the socket. The reply therefore depends on the server
    // answering after its read and then closing the connection.
    std::string exchange(std::uint16_t port, const std::string& request) {
        Client client(port);
        EXPECT_TRUE(client.connected());
        client.send(request);
        return client.receive_all();
    }

    std::shared_ptr<std::atomic<int>> successes_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(AuthCallbackServer, AnswersCallbacksByteForByteAndFillsTheSlots) {
    const auto port = start();

    // %2B must reach the slot as a literal "+" in the e-mail.
    EXPECT_EQ(exchange(port, "GET /callback?jwt=abc&email=x%2By HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), success_bytes);
    EXPECT_EQ(AUTH_RESULT.take(), (AuthResult{"abc", "x+y"}));
    EXPECT_EQ(successes_->load(), 1);

    // A payment callback fills both the payment slot and the token slot, leaves the auth slot
    // empty, and has an empty USD address when paymentUrlUsd is absent.
    EXPECT_EQ(exchange(port, "GET /callback?paymentUrl=p&provider=google&idToken=t HTTP/1.1\r\n\r\n"), success_bytes);
    EXPECT_EQ(PENDING_PAYMENT.take(), (PendingPayment{"p", "google", ""}));
    EXPECT_EQ(PENDING_FIREBASE_TOKEN.take(), "t");
    EXPECT_EQ(AUTH_RESULT.take(), std::nullopt);
    EXPECT_EQ(successes_->load(), 2);
}

TEST_F(AuthCallbackServer, InvalidRequestsGetTheInvalidPageAndChangeNothing) {
    const auto port = start();

    // The path is case-sensitive, and an e-mail or identity token without jwt or paymentUrl is not
    // enough.
    for (const char* request : {"GET /favicon.ico HTTP/1.1\r\n\r\n", "GET /Callback?jwt=j HTTP/1.1\r\n\r\n",
                                "GET /callback?email=e&idToken=t HTTP/1.1\r\n\r\n"}) {
        EXPECT_EQ(exchange(port, request), invalid_bytes) << request;
    }
    // The client sends nothing and only half-closes, yet it still gets the invalid page.
    Client empty(port);
    empty.end_request();
    EXPECT_EQ(empty.receive_all(), invalid_bytes);

    EXPECT_EQ(AUTH_RESULT.take(), std::nullopt);
    EXPECT_EQ(PENDING_PAYMENT.take(), std::nullopt);
    EXPECT_EQ(PENDING_FIREBASE_TOKEN.take(), std::nullopt);
    EXPECT_EQ(successes_->load(), 0);
}

// The server is busy with a client that sends nothing; a real callback
// queued behind it is answered once the read bound has passed, and the
// silent client is closed without an answer.
TEST_F(AuthCallbackServer, SilentClientIsDroppedWhenTheReadBoundPasses) {
    const auto port = start(300ms);

    Client silent(port);
    ASSERT_TRUE(silent.connected());
    // This client queues behind the silent one. Its success reply shows the server moves on once
    // the 300 ms bound passes.
    EXPECT_EQ(exchange(port, "GET /callback?jwt=j HTTP/1.1\r\n\r\n"), success_bytes);
    // An empty string means the server closed the silent connection without writing anything.
    EXPECT_EQ(silent.receive_all(), "");
    EXPECT_EQ(AUTH_RESULT.take(), (AuthResult{"j", ""}));
    EXPECT_EQ(successes_->load(), 1);
}

TEST_F(AuthCallbackServer, ReadsTheRequestOnceUpToTheBufferSize) {
    const auto port = start(200ms);

    // Holding the server with a silent client first lets the whole long
    // request arrive before the server reads it.
    Client silent(port);
    ASSERT_TRUE(silent.connected());
    Client client(port);
    // The 20000 characters are more than a single read can take.
    client.send("GET /callback?jwt=" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.receive_all(), success_bytes);
    // The server reads 16384 bytes once. The first 18 are "GET /callback?jwt=", so the token is
    // the 16366 'a' characters that follow, and the rest of the request is ignored.
    EXPECT_EQ(AUTH_RESULT.take(), (AuthResult{std::string(16384 - 18, 'a'), ""}));
}

TEST_F(AuthCallbackServer, ListensOnTheIpv4LoopbackAddressOnly) {
    const auto port = start();

    EXPECT_FALSE(Client(port, "127.0.0.2").connected());

    const int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    target.sin6_port = htons(port);
    target.sin6_addr = in6addr_loopback;
    // The IPv6 loopback must be refused as well.
    EXPECT_NE(::connect(v6, reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
    ::close(v6);

    // The refused attempts leave the server able to serve.
    EXPECT_EQ(exchange(port, "GET /callback?jwt=j HTTP/1.1\r\n\r\n"), success_bytes);
}

TEST_F(AuthCallbackServer, TakenPortIsReportedOnStandardError) {
    const auto port = start();

    testing::internal::CaptureStderr();
    // Binding a port that the first server holds must fail and return nullopt.
    const auto second = start_callback_server(port, 3s, [] {});
    const std::string message = testing::internal::GetCapturedStderr();

    EXPECT_EQ(second, std::nullopt);
    // The message carries the port number and the system's text for the bind error.
    EXPECT_EQ(message, "[vanix-auth] Cannot bind port " + std::to_string(port) + ": Address already in use\n");
    // The first server still serves.
    EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\n\r\n"), invalid_bytes);
}

}  // namespace
}  // namespace vantrel::bridge
