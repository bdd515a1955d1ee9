#include "bridge/auth_callback_server.h"

#include "bridge/callback_request.h"
#include "bridge/session_slots.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vantrel::bridge {

namespace {

constexpr std::size_t request_buffer_size = 16384;
constexpr int listen_backlog = 128;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    // The moved-from object is left at -1, so only the new owner closes the descriptor.
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

void report_bind_failure(std::uint16_t port, int error) {
    char buffer[256];
    // The text comes from the return value rather than from buffer, since the returned pointer
    // need not be buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    const std::string line = "[vanix-auth] Cannot bind port " + std::to_string(port) + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// A listening socket on the loopback address only, or nullopt after the
// failure has been reported.
std::optional<Socket> bind_loopback(std::uint16_t port) {
    // SOCK_CLOEXEC keeps the listening descriptor from being inherited by programs the process
    // starts.
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd() < 0) {
        report_bind_failure(port, errno);
        return std::nullopt;
    }
    const int reuse = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // SO_REUSEADDR lets a restarted process bind the port while earlier connections linger; the
    // chain stops at the first failing call, so errno belongs to that call.
    if (::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), listen_backlog) != 0) {
        report_bind_failure(port, errno);
        return std::nullopt;
    }
    return listener;
}

// With port 0 the kernel picks the port at bind, and getsockname reads it back.
std::uint16_t bound_port(const Socket& listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Writes all of `data`; an interrupted write is repeated, any other failure
// abandons the rest.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes also stops the loop, so it cannot spin without progress.
        if (written <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Stores the outcome; true when the callback counts as succeeded.
bool store(CallbackOutcome outcome) {
    if (auto* auth = std::get_if<AuthResult>(&outcome)) {
        AUTH_RESULT.put(std::move(*auth));
        return true;
    }
    if (auto* payment = std::get_if<PaymentCallback>(&outcome)) {
        PENDING_PAYMENT.put(std::move(payment->payment));
        // The identity token is stored only when the callback carried one, which leaves any
        // earlier token in its slot otherwise.
        if (payment->firebase_token) PENDING_FIREBASE_TOKEN.put(std::move(*payment->firebase_token));
        return true;
    }
    return false;
}

void serve_connection(const Socket& connection, std::chrono::milliseconds read_timeout,
                      const std::function<void()>& on_success) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(read_timeout).count();
    // The timeout is split into seconds and microseconds: 3000 ms gives {3, 0}, and 1500 ms gives
    // {1, 500000}.
    const timeval bound{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

    std::array<char, request_buffer_size> buffer{};
    // Only this one read is decided, so bytes that arrive in later segments or beyond 16384 are
    // not looked at; a read of zero bytes decides as empty text and gets the invalid answer.
    const ssize_t received = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
    // A failed read, including a client silent for the whole bound, gets no answer.
    if (received < 0) return;

    const bool succeeded = store(decide_callback_request({buffer.data(), static_cast<std::size_t>(received)}));
    // The browser is answered before on_success runs, so a reload cannot delay the response page.
    write_all(connection.fd(), succeeded ? success_response() : invalid_response());
    if (succeeded) on_success();
}

[[noreturn]] void serve(const Socket& listener, std::chrono::milliseconds read_timeout,
                        const std::function<void()>& on_success) {
    for (;;) {
        const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop waits for the next connection.
        if (fd < 0) continue;
        // The temporary Socket closes the connection when serve_connection returns, and that close
        // ends the response the client reads.
        serve_connection(Socket(fd), read_timeout, on_success);
    }
}

template <typename Body>
void spawn_detached(Body body) {
    try {
        // std::thread throws std::system_error when no thread can be started.
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::exit(101);
    }
}

// Brings the window forward and reloads its page, so that the page asks
// the commands for what the callback left in the slots.
void post_reload(const platform::AppHandle& app) {
    // The window work is handed to app.spawn_task instead of being done on the server thread; app
    // is captured by value for that task.
    app.spawn_task([app] {
        const auto window = app.find_window("main");
        if (!window) return;
        window->unminimize();
        window->focus();
        window->eval("window.location.reload()");
    });
}

}  // namespace

void start_auth_callback_server(platform::AppHandle app) {
    spawn_detached([app = std::move(app)] {
        // Binding happens on the server thread, so the caller has already returned when a bind
        // failure ends the thread.
        const auto listener = bind_loopback(auth_callback_port);
        if (!listener) return;
        // Capturing app by reference is sound here because serve never returns, so the enclosing
        // lambda and its app outlive every call.
        serve(*listener, callback_read_timeout, [&app] { post_reload(app); });
    });
}

std::optional<std::uint16_t> start_callback_server(std::uint16_t port, std::chrono::milliseconds read_timeout,
                                                   std::function<void()> on_success) {
    auto listener = bind_loopback(port);
    if (!listener) return std::nullopt;
    // The port is read before the listener is moved into the thread.
    const std::uint16_t actual = bound_port(*listener);
    spawn_detached([listener = std::move(*listener), read_timeout, on_success = std::move(on_success)] {
        serve(listener, read_timeout, on_success);
    });
    return actual;
}

}  // namespace vantrel::bridge
