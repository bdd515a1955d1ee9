// The loopback HTTP server that receives the result of a social sign-in from
// the system browser, stores it in the session slots and makes the window
// reload so that the page picks it up.
#pragma once

#include "platform/shell.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vantrel::bridge {

// The remote sign-in page sends the browser here; the pages pass the same port.
inline constexpr std::uint16_t auth_callback_port = 9876;

// How long a connection may stay silent before it is closed without an
// answer. The browser sends its request line at once; the bound only keeps a
// stray client from holding the single server thread, so a real callback
// queued behind one waits at most this long.
inline constexpr std::chrono::milliseconds callback_read_timeout{std::chrono::seconds(3)};

// Starts the server on 127.0.0.1:9876 on a detached thread of its own and
// returns at once. If the port cannot be bound, one "[vanix-auth]" line goes
// to standard error and the program carries on without the server; if the
// thread cannot be created, the process exits with status 101.
void start_auth_callback_server(platform::AppHandle app);

// The same server on 127.0.0.1:`port` (0: a free port), bound on the calling
// thread and served on a detached one. `on_success` runs on the server thread
// after each successful callback has been answered. Returns the bound port,
// or nullopt after reporting a bind failure.
std::optional<std::uint16_t> start_callback_server(std::uint16_t port, std::chrono::milliseconds read_timeout,
                                                   std::function<void()> on_success);

}  // namespace vantrel::bridge
