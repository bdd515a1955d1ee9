// Round trips of sequential auth callbacks over real loopback sockets:
// requests per second and latency figures. Not a test; it only prints.
//
//   vantrel_callback_bench [requests]      (default 5000)
#include "bridge/auth_callback_server.h"
#include "bridge/session_slots.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One callback: connect, send the request line, read until the server closes.
// Returns false when the exchange failed.
bool round_trip(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::size_t received = 0;
    char buffer[2048];
    for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) != 0;) {
        if (n < 0) ok = false;
        else received += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok && received > 0;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (requests <= 0) {
        std::fprintf(stderr, "usage: %s [requests]\n", argv[0]);
        return 2;
    }
    const auto port = vantrel::bridge::start_callback_server(0, vantrel::bridge::callback_read_timeout, [] {});
    if (!port) return 1;

    // A browser-like request with a token of realistic size.
    const std::string request = "GET /callback?jwt=" + std::string(600, 'j') +
                                "&email=someone%40example.test HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "User-Agent: bench\r\nAccept: text/html\r\n\r\n";
    for (int i = 0; i < 200; ++i) round_trip(*port, request);  // warm-up

    std::vector<Clock::duration> latencies;
    latencies.reserve(static_cast<std::size_t>(requests));
    int failures = 0;
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        const auto before = Clock::now();
        if (!round_trip(*port, request)) ++failures;
        latencies.push_back(Clock::now() - before);
    }
    const auto total = Clock::now() - start;
    vantrel::bridge::AUTH_RESULT.take();

    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
    std::printf("callbacks:        %d sequential round trips on 127.0.0.1 (%d failed)\n", requests, failures);
    std::printf("requests/second:  %.0f\n", requests / std::chrono::duration<double>(total).count());
    std::printf("latency (us):     min %.1f  median %.1f  p99 %.1f  max %.1f\n", micros(latencies.front()),
                micros(at(0.5)), micros(at(0.99)), micros(latencies.back()));
    return failures == 0 ? 0 : 1;
}
