// The AI service stand-in as a process of its own, for browser tests: it
// prints its address, then serves until SIGINT or SIGTERM. Replies are
// scripted over its control routes (see tests/support/ai_standin.h).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "ai_standin.h"

int main(int argc, char** argv) {
    unsigned long port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || port > 65535) {
                std::fprintf(stderr, "ai_standin: bad port %s\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: ai_standin [--port N]\n");
            return 2;
        }
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts

    try {
        kt::AiStandin standin(static_cast<std::uint16_t>(port));
        std::printf("AI stand-in listening on %s\n", standin.baseURL().c_str());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&set, &sig);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ai_standin: %s\n", e.what());
        return 1;
    }
    return 0;
}
