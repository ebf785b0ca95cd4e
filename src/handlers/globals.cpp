#include "handlers/globals.h"

#include <re2/re2.h>

#include "exam/soal_cache.h"
#include "handlers/media_files.h"
#include "handlers/privilege.h"

const re2::RE2& blipRIdRegex() {
    static const re2::RE2 re(R"re(<a:blip[^>]+r:embed="(rId\d+)"[^>]*/?>|<a:blip[^>]+r:embed="(rId\d+)"[^>]*>.*?</a:blip>)re");
    return re;
}

std::counting_semaphore<50>& submitQueue() {
    static std::counting_semaphore<50> q(50);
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

const std::map<std::string, sectionDef>& sectionDefs() {
    static const std::map<std::string, sectionDef> m = {
        {"hasil", {{"jawaban_ujian", "peserta_ujian"}, {}}},
        {"ujian", {{"ujian_group", "ujian"}, {"hasil"}}},
        {"bank_soal", {{"bank_soal_collaborators", "soal", "bank_soal"}, {}}},
        {"siswa", {{"siswa"}, {"hasil"}}},
        {"groups", {{"groups"}, {"siswa"}}},
        {"levels", {{"levels"}, {"groups"}}},
        {"programs", {{"programs"}, {}}},
        {"mapel", {{"mapel"}, {}}},
        {"ruang", {{"ruang"}, {}}},
    };
    return m;
}

const std::vector<std::string>& deleteOrder() {
    static const std::vector<std::string> v = {"jawaban_ujian", "peserta_ujian", "ujian_group", "ujian",
                                               "bank_soal_collaborators", "soal", "bank_soal", "siswa",
                                               "groups", "levels", "programs", "mapel", "ruang"};
    return v;
}

void initHandlerGlobals() {
    sectionDefs();
    deleteOrder();
    defaultPrivilegeConfig();
    soalCache();
    blipRIdRegex();
    submitQueue();
    allowedExtensions();
    vostrelCommands();
    validVostrelEventTypes();
    validAdminCommands();
}
