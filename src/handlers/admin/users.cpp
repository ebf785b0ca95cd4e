// Staff accounts: list, create, change and delete, with the operator groups;
// and the teacher search of the bank sharing form.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/tx.h"
#include "handlers/admin/privilege.h"
#include "handlers/request_tx.h"
#include "handlers/routes.h"
#include "models/user.h"
#include "util/password.h"
#include "web/bind.h"
#include "web/http.h"

void getUserList(web::Context& c);
void searchGuru(web::Context& c);
void createUser(web::Context& c);
void updateUser(web::Context& c);
void deleteUser(web::Context& c);

void RegisterUsersRoutes(web::Group& g) {
    g.get("/users", getUserList);
    g.get("/banksoal/search-guru", searchGuru);  // before the bank table's /banksoal/:id
    g.post("/users", createUser);
    g.put("/users/:id", updateUser);
    g.del("/users/:id", deleteUser);
}

namespace {

constexpr const char* kUsersPage = "/admin/users";

struct UserRequest {
    std::string nama;
    std::string email;
    std::string password;
    std::string role;
    std::vector<int> groupIDs;
};

// nullopt when the body cannot be read; the 400 is already answered.
std::optional<UserRequest> readUserRequest(web::Context& c) {
    auto body = c.jsonBody();
    try {
        // Thrown here so that unparsable JSON and a field the getters reject share the one 400
        // below.
        if (!body) throw web::BindError("body is not valid JSON");
        // A body of JSON null is read as an empty object, so the field getters below decide what
        // happens, just as they do for {}.
        const web::Json b = body->is_null() ? web::Json::object() : *body;
        web::optString(b, "username");  // accepted and ignored
        UserRequest r;
        r.nama = web::getString(b, "nama");
        r.email = web::getString(b, "email");
        r.password = web::getString(b, "password");
        r.role = web::getString(b, "role");
        r.groupIDs = web::getIntList(b, "group_ids");
        return r;
    } catch (const web::BindError&) {
        c.error(400, "Invalid JSON");
        return std::nullopt;
    }
}

// DO NOTHING makes an insert that meets an existing unique key a no-op rather than an error, so a
// pair already stored does not raise.
constexpr const char* kInsertOperatorGroupSQL =
    "INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2) ON CONFLICT DO NOTHING";

// Operators get their groups; each failed row (an unknown group) is skipped.
void insertOperatorGroups(db::Pool& pool, int userID, const UserRequest& req) {
    // The group ids of other roles are ignored. updateUser depends on this: it clears the old
    // groups first, so a user changed from operator to guru gets none back.
    if (req.role != "operator") return;
    for (int groupID : req.groupIDs) {
        try {
            pool.query(kInsertOperatorGroupSQL, userID, groupID);
        } catch (const db::Error&) {
        }
    }
}

}  // namespace

constexpr const char* kListUsersSQL = "SELECT id, nama, email, role, created_at FROM users ORDER BY created_at DESC";
constexpr const char* kListUserGroupsSQL =
    "SELECT user_id, group_id FROM operator_groups WHERE user_id = ANY($1::int[])";

// Builds the list from two queries joined in memory: one for the users, one for the groups of all
// of them, instead of one group query per user. If the second fails, the users are still sent.
void getUserList(web::Context& c) {
    if (!checkPagePrivilege(c, kUsersPage)) return;
    db::Result r;
    try {
        r = c.db->query(kListUsersSQL);
    } catch (const db::Error&) {
        c.error(500, "Gagal mengambil data user");
        return;
    }
    std::vector<models::User> users;
    std::vector<int> ids;
    // Maps a user id to its position in users. Positions stay valid while push_back grows the
    // vector, where pointers would not. With users 9 and 4 in that order, index[4] is 1, so a
    // group row (4, 7) adds 7 to users[1].
    std::map<int, std::size_t> index;
    for (const auto& row : r) {
        users.push_back(models::userFromRow(row));
        ids.push_back(users.back().id);
        index[users.back().id] = users.size() - 1;
    }
    if (!ids.empty()) {
        try {
            for (const auto& row : c.db->query(kListUserGroupsSQL, db::intArray(ids))) {
                auto it = index.find(row["user_id"].asInt());
                if (it != index.end()) users[it->second].groupIDs.push_back(row["group_id"].asInt());
            }
        } catch (const db::Error&) {
            // answered without groups
        }
    }
    // Created as an array explicitly, so that an empty user table is answered with [] and not
    // null.
    web::Json data = web::Json::array();
    for (const auto& u : users) data.push_back(models::toJson(u));
    c.json(200, web::Json{{"data", std::move(data)}});
}

constexpr const char* kSearchGuruSQL =
    "SELECT id, nama, email FROM users WHERE role = 'guru' AND (nama ILIKE $1 OR email ILIKE $1) "
    "ORDER BY nama ASC LIMIT 10";

void searchGuru(web::Context& c) {
    // The percent signs make ILIKE match anywhere in nama or email, ignoring case: "budi" becomes
    // "%budi%". An empty q gives "%%", which matches any text, so the first ten teachers by name
    // come back.
    std::string pattern = std::string("%").append(c.req.query("q")).append("%");
    db::Result r;
    try {
        r = c.db->query(kSearchGuruSQL, pattern);
    } catch (const db::Error&) {
        c.error(500, "Gagal mencari guru");
        return;
    }
    web::Json data = web::Json::array();
    for (const auto& row : r)
        data.push_back(web::Json{{"id", row["id"].asInt()}, {"nama", row["nama"].str()}, {"email", row["email"].str()}});
    c.json(200, web::Json{{"data", std::move(data)}});
}

constexpr const char* kInsertUserSQL =
    "INSERT INTO users (nama, email, password_hash, role, created_at) VALUES ($1, $2, $3, $4, NOW()) RETURNING id";

// Hashes the password, inserts the user, then adds the groups. The order is fixed: the group rows
// need the id that the insert returns, and a failed hash stops before anything is written.
void createUser(web::Context& c) {
    if (!checkPagePrivilege(c, kUsersPage)) return;
    auto req = readUserRequest(c);
    if (!req) return;
    auto hash = util::HashPassword(req->password);
    if (!hash) {
        c.error(500, "Gagal mengenkripsi password");
        return;
    }
    int id = 0;
    try {
        // A successful single-row INSERT with RETURNING yields exactly one row, so [0][0] is there
        // to read; a failed one throws before the indexing.
        id = c.db->query(kInsertUserSQL, req->nama, req->email, *hash, req->role)[0][0].asInt();
    } catch (const db::Error& e) {
        // A duplicate address is the client's to correct, so it gets a 409 of its own; other
        // database errors end in the 500 below.
        if (e.uniqueViolation()) {
            c.error(409, "Email sudah digunakan");
            return;
        }
        c.error(500, "Gagal membuat user");
        return;
    }
    insertOperatorGroups(*c.db, id, *req);
    c.json(201, web::Json{{"message", "User berhasil ditambahkan"}, {"id", id}});
}

constexpr const char* kUpdateUserWithPasswordSQL =
    "UPDATE users SET nama = $1, email = $2, password_hash = $3, role = $4 WHERE id = $5";
constexpr const char* kUpdateUserSQL = "UPDATE users SET nama = $1, email = $2, role = $3 WHERE id = $4";
constexpr const char* kClearOperatorGroupsSQL = "DELETE FROM operator_groups WHERE user_id = $1";

// Changes the user row first and then replaces the operator groups. These are separate statements
// on the pool, not one transaction, so the user change stands whatever happens to the groups.
void updateUser(web::Context& c) {
    if (!checkPagePrivilege(c, kUsersPage)) return;
    int id = c.paramInt("id");
    auto req = readUserRequest(c);
    if (!req) return;
    db::Result r;
    try {
        // An empty password means keep the current one: the other statement does not touch
        // password_hash.
        if (!req->password.empty()) {
            auto hash = util::HashPassword(req->password);
            if (!hash) {
                c.error(500, "Gagal mengenkripsi password");
                return;
            }
            r = c.db->query(kUpdateUserWithPasswordSQL, req->nama, req->email, *hash, req->role, id);
        } else {
            r = c.db->query(kUpdateUserSQL, req->nama, req->email, req->role, id);
        }
    } catch (const db::Error&) {
        c.error(500, "Gagal update user");
        return;
    }
    // PostgreSQL counts matched rows even when no value changes, so saving an unchanged form is
    // not a 404. Checking here, before the groups are touched, keeps an unknown id from reaching
    // operator_groups.
    if (r.affected() == 0) {
        c.error(404, "User tidak ditemukan");
        return;
    }
    try {
        // Clearing first turns the inserts below into a replacement: an operator with groups 1 and
        // 2 and a request of [2, 5] ends with 2 and 5.
        c.db->query(kClearOperatorGroupsSQL, id);
    } catch (const db::Error&) {
    }
    insertOperatorGroups(*c.db, id, *req);
    c.json(200, web::Json{{"message", "User berhasil diupdate"}});
}

constexpr const char* kUserRoleSQL = "SELECT role FROM users WHERE id = $1";
// Locks every admin row in id order: two deletes of admins queue behind each
// other, and the second counts only the admins the first one left.
constexpr const char* kLockAdminsSQL = "SELECT id FROM users WHERE role = 'admin' ORDER BY id FOR UPDATE";
constexpr const char* kDeleteUserSQL = "DELETE FROM users WHERE id = $1";

// The role lookup, the admin lock and the delete run in one transaction, because FOR UPDATE locks
// last only until it ends. Run separately, the locks would be gone before the delete, and two
// requests could each remove one of the last two admins.
void deleteUser(web::Context& c) {
    if (!checkPagePrivilege(c, kUsersPage)) return;
    int id = c.paramInt("id");
    try {
        db::Tx tx(*c.db);
        db::Result target;
        try {
            target = tx.query(kUserRoleSQL, id);
        } catch (const db::Error&) {
            c.error(404, "User tidak ditemukan");
            return;
        }
        if (target.empty()) {
            c.error(404, "User tidak ditemukan");
            return;
        }
        // Only the deletion of an admin takes the locks; deleting other staff does not wait behind
        // them.
        if (target[0]["role"].str() == "admin") {
            long long admins = 0;  // a failed count counts as 0
            try {
                admins = tx.query(kLockAdminsSQL).size();
            } catch (const db::Error&) {
            }
            // The count includes the target itself: 1 means the target is the last admin, while 2
            // leaves one after the delete. A failed lock query leaves admins at 0, so the delete
            // is refused then too.
            if (admins <= 1) {
                c.error(400, "Tidak bisa menghapus admin terakhir");
                return;
            }
        }
        if (!deleteRow(c, tx, kDeleteUserSQL, id,
                       {"User tidak dapat dihapus karena masih memiliki data keterkaitan (misal: bank soal, ujian)",
                        "User tidak ditemukan", "Gagal menghapus user", "deleteUser"}))
            return;
        // Commits before the success reply, so the client is told of the deletion only once it is
        // final; a db::Error thrown here becomes the 500 below.
        tx.commit();
    } catch (const db::Error&) {
        c.error(500, "Gagal menghapus user");
        return;
    }
    c.json(200, web::Json{{"message", "User berhasil dihapus"}});
}
