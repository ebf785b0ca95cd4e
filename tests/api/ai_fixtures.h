// Fixtures of the AI API tests: the AI service stand-in in this process, a
// server pointed at it with a key, a second one without a key, and staff
// clients for either server. Banks and questions come from bank_fixtures.h.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ai_standin.h"
#include "bank_fixtures.h"

namespace afx {

using kt::Json;

inline constexpr const char* kApiKey = "sk-or-api-5ecret";

struct AiEnv {
    kt::AiStandin standin;
    std::unique_ptr<kt::TestServer> server;  // OPENROUTER_API_KEY set
    std::unique_ptr<kt::TestServer> noKey;

    AiEnv() {
        kt::ServerOptions with;
        with.env = {{"OPENROUTER_API_KEY", kApiKey},
                    {"OPENROUTER_BASE_URL", standin.baseURL()},
                    {"OPENROUTER_REFERER", "http://kelvara.test"},
                    {"OPENROUTER_MODEL", ""},
                    {"OPENROUTER_DASHBOARD_URL", ""}};
        server = std::make_unique<kt::TestServer>(with, &kt::suite().database);
        kt::ServerOptions without;
        without.env = {{"OPENROUTER_API_KEY", ""}, {"OPENROUTER_BASE_URL", standin.baseURL()}};
        noKey = std::make_unique<kt::TestServer>(without, &kt::suite().database);
    }
};

// Created on first use after the suite's database, torn down before it.
inline AiEnv& env() {
    static AiEnv* e = [] {
        kt::suite();
        auto* made = new AiEnv();
        std::atexit([] { delete &env(); });
        return made;
    }();
    return *e;
}

struct Staff {
    int id = 0;
    std::string email;
};
inline constexpr const char* kPassword = "Passw0rd-staff";

inline Staff staff(const std::string& role) {
    Staff s;
    s.email = bfx::uniq(role) + "@test.local";
    s.id = kt::createStaff(bfx::pool(), bfx::uniq("Staf "), s.email, kPassword, role);
    return s;
}

inline kt::HttpClient client(kt::TestServer& server, const Staff& s) {
    auto c = server.client();
    c.setToken(server.login(s.email, kPassword));
    return c;
}

inline kt::HttpClient admin(kt::TestServer& server) {
    auto c = server.client();
    c.setToken(server.adminToken());
    return c;
}

inline int adminID() {
    return bfx::pool().query("SELECT id FROM users WHERE email = $1", kt::TestServer::kAdminEmail)[0][0].asInt();
}

}  // namespace afx
