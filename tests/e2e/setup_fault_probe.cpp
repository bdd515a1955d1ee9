// Starts the program with a setup hook whose window creation fails: the
// window `main` is opened twice, and the shell refuses the second.
#include "shell/main_window.h"
#include "shell/run.h"

#include <csignal>

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    vantrel::shell::run_with_setup([](const vantrel::platform::AppHandle& app) {
        vantrel::platform::Status first = vantrel::shell::setup_main_window(app);
        return first.is_ok() ? vantrel::shell::setup_main_window(app) : first;
    });
}
