#include "handlers/globals.h"

#include <re2/re2.h>

#include "handlers/media_files.h"
#include "handlers/privilege.h"
#include "handlers/soal_cache.h"

const re2::RE2& blipRIdRegex() {
    static const re2::RE2 re(R"re(<a:blip[^>]+r:embed="(rId\d+)"[^>]*/?>|<a:blip[^>]+r:embed="(rId\d+)"[^>]*>.*?</a:blip>)re");
    return re;
}

std::counting_semaphore<50>& submitQueue() {
    static std::counting_semaphore<50> q(50);
    return q;
}

std::counting_semaphore<30>& liveScoreQueue() {
    static std::counting_semaphore<30> q(30);
    return q;
}

VostrelCommands& vostrelCommands() {
    static VostrelCommands v;
    return v;
}

const std::set<std::string>& validVostrelEventTypes() {
    static const std::set<std::string> s = {"kiosk_escape", "split_screen",     "floating_app",      "notification_pull",
                                            "app_killed",   "screen_off",       "screenshot_attempt"};
    return s;
}

const std::set<std::string>& validAdminCommands() {
    static const std::set<std::string> s = {"warn_popup", "force_reload", "remote_logout", "force_submit"};
    return s;
}

void initHandlerGlobals() {
    defaultPrivilegeConfig();
    soalCache();
    blipRIdRegex();
    submitQueue();
    liveScoreQueue();
    allowedExtensions();
    vostrelCommands();
    validVostrelEventTypes();
    validAdminCommands();
}
