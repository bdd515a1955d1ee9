#include "shell/run.h"

#include <csignal>

int main() {
    // A peer that hangs up must give the writer an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    vantrel::shell::run();
}
