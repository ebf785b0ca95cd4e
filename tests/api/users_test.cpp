// Staff accounts and operator groups.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kt.h"

namespace {

using kt::Json;

// Exercises creating, listing, updating and deleting staff accounts over HTTP, and reads or seeds
// the same database through SQL to compare each answer with the stored rows. The tests share one
// server and database, so addresses and group codes get a random part to avoid collisions.
// Accounts usually come from create(), which needs an admin client, or from kt::createStaff, which
// works on the pool directly. The rule about the last admin depends on the admins in the whole
// table, so those tests first demote the others with OnlyAdmins and let its destructor restore
// them.
std::string uniq(const std::string& prefix) { return prefix + "-" + kt::randomHex(4) + "@test.local"; }

// The error text is read only when the status matches, since an unexpected answer may not carry a
// JSON body. The mismatch has already been reported with the raw body by then.
void expectError(const kt::HttpResponse& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    if (r.status == status) {
        EXPECT_EQ(r.json()["error"], message) << r.body;
    }
}

// Inserts a level first because the group row needs its id. Each call creates a new level with the
// same code, and only the group code is random.
int insertGroup() {
    auto& pool = kt::suite().pool();
    int level = pool.query("INSERT INTO levels (code, nama, created_at) VALUES ('L', 'Level', NOW()) RETURNING id")[0][0]
                    .asInt();
    return pool
        .query("INSERT INTO groups (level_id, code, nama, created_at) VALUES ($1, $2, 'Kelas', NOW()) RETURNING id",
               level, "G-" + kt::randomHex(4))[0][0]
        .asInt();
}

// Sorted by group id, so callers must compare with an ascending list. Repeated links are not
// merged and would show up as a failure.
std::vector<int> groupsOf(int user) {
    std::vector<int> out;
    for (const auto& row :
         kt::suite().pool().query("SELECT group_id FROM operator_groups WHERE user_id = $1 ORDER BY group_id", user))
        out.push_back(row[0].asInt());
    return out;
}

// Needs an existing user, because the first row is read without a check.
std::string hashOf(int user) {
    return kt::suite().pool().query("SELECT password_hash FROM users WHERE id = $1", user)[0][0].str();
}

// An empty token is taken as a refused login.
bool canLogin(const std::string& email, const std::string& password) {
    return !kt::tokenFor(*kt::suite().server, email, password).empty();
}

// A complete valid body that tests then change or strip field by field. The default password is
// the one the login checks repeat.
Json userBody(const std::string& email, const std::string& role, const std::string& password = "rahasia-123") {
    return Json{{"nama", "Pengguna"}, {"email", email}, {"password", password}, {"role", role}};
}

// Returns the new id, or 0 after a recorded failure. The check is not fatal, so the calling test
// goes on with id 0.
int create(kt::HttpClient& c, const Json& body) {
    auto r = c.post("/api/admin/users", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? r.json()["id"].get<int>() : 0;
}

// Looks the user up through the API rather than SQL, so it shows what a client sees. An absent
// user gives nullopt.
std::optional<Json> listed(kt::HttpClient& c, int id) {
    auto r = c.get("/api/admin/users");
    EXPECT_EQ(r.status, 200);
    // Held in a local variable because r.json() may return a temporary, and looping over a part of
    // it could leave the loop without its data.
    Json data = r.json()["data"];
    for (const auto& u : data)
        if (u["id"] == id) return u;
    return std::nullopt;
}

// Logs in on each call and puts the token into a new client, so two accounts can act side by side.
kt::HttpClient clientFor(const std::string& email, const std::string& password) {
    auto c = kt::suite().server->client();
    c.setToken(kt::tokenFor(*kt::suite().server, email, password));
    return c;
}

// --- create ----------------------------------------------------------------

TEST(Users, CreateStoresABcryptHashAndTheUserLogsIn) {
    auto admin = kt::suite().admin();
    std::string email = uniq("guru");
    auto r = admin.post("/api/admin/users", userBody(email, "guru"));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["message"], "User berhasil ditambahkan");
    int id = r.json()["id"].get<int>();
    std::string hash = hashOf(id);
    // Searching backwards from position 0 is a starts-with test. The prefix holds the bcrypt
    // variant, a or b, and the cost of 10.
    EXPECT_TRUE(hash.rfind("$2a$10$", 0) == 0 || hash.rfind("$2b$10$", 0) == 0) << hash;
    EXPECT_TRUE(canLogin(email, "rahasia-123"));
    EXPECT_FALSE(canLogin(email, "salah"));
}

TEST(Users, DuplicateEmailIsAConflict) {
    auto admin = kt::suite().admin();
    std::string email = uniq("dup");
    create(admin, userBody(email, "guru"));
    // The role differs on purpose: an address is taken regardless of the role that holds it.
    expectError(admin.post("/api/admin/users", userBody(email, "operator")), 409, "Email sudah digunakan");
    // Stored exactly as sent: another letter case is another address.
    std::string upper = email;
    // Changes only the first letter, so "dup-..." becomes "Dup-...".
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    EXPECT_EQ(admin.post("/api/admin/users", userBody(upper, "guru")).status, 201);
}

TEST(Users, PasswordLongerThanBcryptTakesIsRefused) {
    auto admin = kt::suite().admin();
    std::string email = uniq("long");
    // bcrypt uses at most 72 bytes of a password. One byte more must be refused rather than
    // silently cut, or passwords that differ only after byte 72 would open the same account.
    expectError(admin.post("/api/admin/users", userBody(email, "guru", std::string(73, 'p'))), 500,
                "Gagal mengenkripsi password");
    // The refusal has to come before the insert, so no row may exist.
    EXPECT_EQ(kt::suite().pool().query("SELECT COUNT(*) FROM users WHERE email = $1", email)[0][0].asInt(), 0);

    std::string exact = uniq("max");
    // 72 is the longest accepted length, and the login below shows that it works in full.
    int id = create(admin, userBody(exact, "guru", std::string(72, 'p')));
    EXPECT_TRUE(canLogin(exact, std::string(72, 'p')));

    std::string before = hashOf(id);
    expectError(admin.put("/api/admin/users/" + std::to_string(id), userBody(exact, "guru", std::string(73, 'p'))),
                500, "Gagal mengenkripsi password");
    // A failed update must leave the old password usable.
    EXPECT_EQ(hashOf(id), before);
}

TEST(Users, UnreadableBodies) {
    auto admin = kt::suite().admin();
    int id = create(admin, userBody(uniq("body"), "guru"));
    // Covers cut-off JSON, an array in place of the object, and wrong types for a field, for the
    // list and for a list element. A username must be a string if present, although the form has
    // no use for its value.
    for (const std::string& raw : {std::string("{\"nama\": "), std::string("[]"), std::string("{\"nama\": 1}"),
                                   std::string("{\"group_ids\": \"1\"}"), std::string("{\"group_ids\": [\"a\"]}"),
                                   std::string("{\"username\": 5}")}) {
        expectError(admin.postRaw("/api/admin/users", raw, "application/json"), 400, "Invalid JSON");
        // The id exists, so the 400 is about the body and not the user.
        expectError(admin.request("PUT", "/api/admin/users/" + std::to_string(id), raw,
                                  {{"Content-Type", "application/json"}}),
                    400, "Invalid JSON");
    }
}

TEST(Users, OperatorGroupsSkipUnknownAndRepeatedGroups) {
    auto admin = kt::suite().admin();
    int g = insertGroup();
    Json body = userBody(uniq("op"), "operator");
    // The repeated id and the unknown 987654 must neither fail the request nor add rows: three
    // entries leave one link.
    body["group_ids"] = {g, g, 987654};
    body["username"] = "diabaikan";
    int id = create(admin, body);
    EXPECT_EQ(groupsOf(id), std::vector<int>{g});
    auto u = listed(admin, id);
    ASSERT_TRUE(u);
    EXPECT_EQ((*u)["group_ids"], Json::array({g}));

    // Other roles ignore group_ids.
    Json guru = userBody(uniq("guru"), "guru");
    // The group exists, so it is the guru role that keeps the link from being stored.
    guru["group_ids"] = {g};
    int guruID = create(admin, guru);
    EXPECT_TRUE(groupsOf(guruID).empty());
}

TEST(Users, AnyRoleTextIsStoredButOnlyStaffRolesLogIn) {
    auto admin = kt::suite().admin();
    std::string email = uniq("siswa");
    int id = create(admin, userBody(email, "siswa"));
    EXPECT_EQ(kt::suite().pool().query("SELECT role FROM users WHERE id = $1", id)[0][0].str(), "siswa");
    // The password is correct, so the login fails because of the role.
    EXPECT_FALSE(canLogin(email, "rahasia-123"));
}

// --- list ------------------------------------------------------------------

TEST(Users, ListIsNewestFirstWithoutSecrets) {
    auto admin = kt::suite().admin();
    int g = insertGroup();
    int first = create(admin, userBody(uniq("a"), "guru"));
    Json op = userBody(uniq("b"), "operator");
    op["group_ids"] = {g};
    int second = create(admin, op);

    auto r = admin.get("/api/admin/users");
    ASSERT_EQ(r.status, 200);
    Json data = r.json()["data"];
    // At least the two new users and the admin who is asking.
    ASSERT_GE(data.size(), 3u);
    // The user created last comes first. This holds only while nothing else adds users between the
    // two calls and the list.
    EXPECT_EQ(data[0]["id"], second);
    EXPECT_EQ(data[1]["id"], first);
    for (const auto& u : data) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : u.items()) keys.push_back(k);
        // The vectors are compared in order, so this fixes both the set of fields and their
        // sequence. A new field in the answer makes the test fail, which guards against leaking a
        // column.
        std::vector<std::string> expected = {"id", "nama", "email", "role", "created_at"};
        if (u.contains("group_ids")) expected.push_back("group_ids");
        EXPECT_EQ(keys, expected) << u.dump();
    }
    EXPECT_EQ(data[0]["group_ids"], Json::array({g}));
    // For a guru the key is absent, not an empty array.
    EXPECT_FALSE(data[1].contains("group_ids"));
    EXPECT_EQ(r.body.find("password"), std::string::npos);
    EXPECT_EQ(r.body.find("last_login"), std::string::npos) << "the seeded admin has logged in";
}

// --- update ----------------------------------------------------------------

TEST(Users, UpdateWithoutPasswordKeepsTheHash) {
    auto admin = kt::suite().admin();
    std::string email = uniq("keep");
    int id = create(admin, userBody(email, "guru"));
    std::string before = hashOf(id);
    // An empty string and null both mean that the password is not to be changed.
    for (const Json& pw : {Json(""), Json(nullptr)}) {
        Json body = userBody(email, "guru");
        body["password"] = pw;
        body["nama"] = "Nama Baru";
        auto r = admin.put("/api/admin/users/" + std::to_string(id), body);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["message"], "User berhasil diupdate");
        // bcrypt salts each hash, so even hashing the same password again would give another
        // value. Equality proves that the column was not rewritten.
        EXPECT_EQ(hashOf(id), before);
        EXPECT_TRUE(canLogin(email, "rahasia-123"));
    }
    EXPECT_EQ((*listed(admin, id))["nama"], "Nama Baru");

    auto r = admin.put("/api/admin/users/" + std::to_string(id), userBody(email, "guru", "kata-baru-1"));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(canLogin(email, "kata-baru-1"));
    // The old password has to stop working once a new one is set.
    EXPECT_FALSE(canLogin(email, "rahasia-123"));
}

TEST(Users, UpdateRefusals) {
    auto admin = kt::suite().admin();
    std::string taken = uniq("taken");
    create(admin, userBody(taken, "guru"));
    int id = create(admin, userBody(uniq("mine"), "guru"));
    // The address belongs to another user. Unlike create, which answers 409, an update reports
    // this as a 500.
    expectError(admin.put("/api/admin/users/" + std::to_string(id), userBody(taken, "guru")), 500,
                "Gagal update user");
    // An id that is not a number and an id without a user get the same answer. The address is new
    // each time, so no conflict can interfere.
    for (const char* path : {"/api/admin/users/abc", "/api/admin/users/987654"})
        expectError(admin.put(path, userBody(uniq("none"), "guru")), 404, "User tidak ditemukan");
}

TEST(Users, UpdateReplacesOperatorGroups) {
    auto admin = kt::suite().admin();
    int g1 = insertGroup(), g2 = insertGroup();
    std::string email = uniq("op");
    Json body = userBody(email, "operator");
    body["group_ids"] = {g1};
    int id = create(admin, body);

    // Sent in the opposite order of creation. The expected list below is built with min and max
    // because groupsOf() sorts.
    body["group_ids"] = {g2, g1};
    body["password"] = "";
    ASSERT_EQ(admin.put("/api/admin/users/" + std::to_string(id), body).status, 200);
    EXPECT_EQ(groupsOf(id), (std::vector<int>{std::min(g1, g2), std::max(g1, g2)}));

    body.erase("group_ids");
    ASSERT_EQ(admin.put("/api/admin/users/" + std::to_string(id), body).status, 200);
    EXPECT_TRUE(groupsOf(id).empty()) << "an operator saved without group_ids has none";

    // Gives the operator a group again, since the step before removed them all and the role change
    // would have nothing to clear. The body still lists g1 when the role becomes guru.
    body["group_ids"] = {g1};
    admin.put("/api/admin/users/" + std::to_string(id), body);
    body["role"] = "guru";
    ASSERT_EQ(admin.put("/api/admin/users/" + std::to_string(id), body).status, 200);
    EXPECT_TRUE(groupsOf(id).empty()) << "a former operator loses its groups";
}

// --- delete ----------------------------------------------------------------

TEST(Users, DeleteRemovesTheUserAndItsLinks) {
    auto admin = kt::suite().admin();
    auto& pool = kt::suite().pool();
    int g = insertGroup();
    Json body = userBody(uniq("op"), "operator");
    body["group_ids"] = {g};
    int id = create(admin, body);
    auto r = admin.del("/api/admin/users/" + std::to_string(id));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "User berhasil dihapus");
    EXPECT_EQ(pool.query("SELECT COUNT(*) FROM users WHERE id = $1", id)[0][0].asInt(), 0);
    // The links in operator_groups must go together with the user.
    EXPECT_TRUE(groupsOf(id).empty());

    for (const char* path : {"/api/admin/users/abc", "/api/admin/users/987654"})
        expectError(admin.del(path), 404, "User tidak ditemukan");
    // A repeated delete is answered like an unknown id.
    expectError(admin.del("/api/admin/users/" + std::to_string(id)), 404, "User tidak ditemukan");
}

TEST(Users, OwnerOfABankCannotBeDeleted) {
    auto admin = kt::suite().admin();
    auto& pool = kt::suite().pool();
    int id = create(admin, userBody(uniq("owner"), "guru"));
    // The bank's owner_id ties it to the user, which is what blocks the delete.
    pool.query("INSERT INTO bank_soal (code, title, owner_id, is_active, created_at, updated_at) "
               "VALUES ($1, 'Bank', $2, true, NOW(), NOW())",
               "B-" + kt::randomHex(4), id);
    expectError(admin.del("/api/admin/users/" + std::to_string(id)), 409,
                "User tidak dapat dihapus karena masih memiliki data keterkaitan (misal: bank soal, ujian)");
    // The refusal must leave the account in place.
    EXPECT_EQ(pool.query("SELECT COUNT(*) FROM users WHERE id = $1", id)[0][0].asInt(), 1);
}

// Leaves the given users as the only admins; the others get their role back
// when the scope ends.
class OnlyAdmins {
public:
    explicit OnlyAdmins(const std::vector<int>& keep) {
        auto& pool = kt::suite().pool();
        // Collects the ids before changing them, because afterwards a demoted admin looks like any
        // other guru.
        for (const auto& row : pool.query("SELECT id FROM users WHERE role = 'admin' AND NOT (id = ANY($1::int[]))",
                                          db::intArray(keep)))
            demoted_.push_back(row[0].asInt());
        pool.query("UPDATE users SET role = 'guru' WHERE id = ANY($1::int[])", db::intArray(demoted_));
    }
    // Also runs when a failed ASSERT leaves the test early, so later tests find their admins
    // again. An id deleted in the meantime matches no row and is skipped.
    ~OnlyAdmins() {
        kt::suite().pool().query("UPDATE users SET role = 'admin' WHERE id = ANY($1::int[])", db::intArray(demoted_));
    }

private:
    // Users whose role was changed here, and the only ones the destructor touches. Those in keep
    // never enter it.
    std::vector<int> demoted_;
};

int seededAdminID() {
    return kt::suite()
        .pool()
        .query("SELECT id FROM users WHERE email = $1", kt::TestServer::kAdminEmail)[0][0]
        .asInt();
}

// Counts the whole table, so a fixed number can be expected only while OnlyAdmins is in scope.
int adminCount() {
    return kt::suite().pool().query("SELECT COUNT(*) FROM users WHERE role = 'admin'")[0][0].asInt();
}

TEST(Users, TheLastAdminStays) {
    auto admin = kt::suite().admin();
    int self = seededAdminID();
    // From here to the end of the test this account is the only admin.
    OnlyAdmins only({self});
    expectError(admin.del("/api/admin/users/" + std::to_string(self)), 400, "Tidak bisa menghapus admin terakhir");

    // With two admins one may be deleted, which shows that the rule looks at the remaining number
    // and not at the role alone. After that the first is protected again.
    int second = create(admin, userBody(uniq("adm"), "admin"));
    auto r = admin.del("/api/admin/users/" + std::to_string(second));
    EXPECT_EQ(r.status, 200) << r.body;
    expectError(admin.del("/api/admin/users/" + std::to_string(self)), 400, "Tidak bisa menghapus admin terakhir");
    EXPECT_EQ(adminCount(), 1);
}

TEST(Users, ConcurrentDeletesOfTheLastTwoAdminsLeaveOne) {
    auto& pool = kt::suite().pool();
    // Each round: the two admins delete each other at the same moment.
    std::string survivorEmail = uniq("adm");
    // Created through the pool, since the next line demotes every other admin, the seeded one
    // included.
    int survivor = kt::createStaff(pool, "Admin", survivorEmail, "rahasia-123", "admin");
    OnlyAdmins only({survivor});
    for (int round = 0; round < 10; ++round) {
        std::string otherEmail = uniq("adm");
        int other = kt::createStaff(pool, "Admin", otherEmail, "rahasia-123", "admin");
        ASSERT_EQ(adminCount(), 2);
        // Both logins finish before the threads start, so only the two deletes compete.
        auto a = clientFor(survivorEmail, "rahasia-123");
        auto b = clientFor(otherEmail, "rahasia-123");

        std::atomic<int> ready{0};
        kt::HttpResponse ra, rb;
        // A small barrier: each thread counts itself in and spins until both have arrived, so the
        // requests leave almost together. Client and response are separate for each thread, and
        // only the atomic counter is shared.
        auto go = [&ready](kt::HttpClient& c, int target, kt::HttpResponse& out) {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            out = c.del("/api/admin/users/" + std::to_string(target));
        };
        std::thread ta([&] { go(a, other, ra); });
        std::thread tb([&] { go(b, survivor, rb); });
        // The responses may be read only after both threads have ended.
        ta.join();
        tb.join();

        // A count of 0 would mean that both deletes passed the check, and 2 that neither did.
        ASSERT_EQ(adminCount(), 1) << "round " << round << ": " << ra.status << " " << rb.status;
        // The comparisons add up as 0 or 1 each, so exactly one request must have succeeded.
        EXPECT_EQ((ra.status == 200) + (rb.status == 200), 1) << ra.body << " " << rb.body;
        for (const auto* r : {&ra, &rb}) {
            // The loser is refused by the rule, or finds its own account already gone.
            if (r->status != 200) {
                EXPECT_TRUE(r->status == 400 || r->status == 401) << r->body;
            }
        }
        // If b won, the old survivor is gone and the other admin takes its place. The address must
        // move along with the id, because the next round logs in with it. If a won, the survivor
        // stays as it is.
        if (rb.status == 200) {
            survivor = other;
            survivorEmail = otherEmail;
        }
    }
    // Removed by SQL because the API refuses to delete the last admin. This account is not in
    // demoted_, so the destructor would leave it behind.
    pool.query("DELETE FROM users WHERE id = $1", survivor);  // the others get their role back
}

// --- page check --------------------------------------------------------------

TEST(Users, OnlyAdminsByDefault) {
    auto& pool = kt::suite().pool();
    // Something real to change and delete, so the refusals below cannot be mistaken for a missing
    // user.
    int target = kt::createStaff(pool, "Target", uniq("t"), "rahasia-123", "guru");
    for (const char* role : {"guru", "operator"}) {
        SCOPED_TRACE(role);
        std::string email = uniq(role);
        kt::createStaff(pool, "Staf", email, "rahasia-123", role);
        auto c = clientFor(email, "rahasia-123");
        expectError(c.get("/api/admin/users"), 403, "Akses ditolak");
        // The body is not valid JSON, yet the answer is 403 and not 400: the role is checked
        // before the body is read.
        expectError(c.postRaw("/api/admin/users", "{bad", "application/json"), 403, "Akses ditolak");
        // This body would turn the target into an admin if it got through.
        expectError(c.put("/api/admin/users/" + std::to_string(target), userBody(uniq("x"), "admin")), 403,
                    "Akses ditolak");
        expectError(c.del("/api/admin/users/" + std::to_string(target)), 403, "Akses ditolak");
    }
    // Reading the role proves two things at once: the row still exists after the deletes, and the
    // attempted change to admin had no effect.
    EXPECT_EQ(pool.query("SELECT role FROM users WHERE id = $1", target)[0][0].str(), "guru");
}

}  // namespace
