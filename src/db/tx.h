// Scoped transactions.
#pragma once

#include <string_view>
#include <vector>

#include "db/pool.h"

namespace db {

// A transaction on one borrowed connection: BEGIN when it is made (a
// db::Error then), or with Begin::WithFirstStatement together with the first
// statement, in one round trip (a db::BeginError from that statement: the
// transaction never began). Rolled back when destroyed unless commit()
// succeeded; commit() throws when the server did not commit (a COMMIT of an
// aborted transaction answers ROLLBACK).
class Tx {
public:
    enum class Begin { Now, WithFirstStatement };
    explicit Tx(Pool& pool, Pool::Turn turn = Pool::Turn::InLine, Begin begin = Begin::Now);
    ~Tx();
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    template <class... A>
    Result query(std::string_view sql, const A&... args) {
        std::vector<Param> p{toParam(args)...};
        return exec(sql, p);
    }
    Result exec(std::string_view sql, const std::vector<Param>& params);
    template <class... A>
    Result query(const Statement& st, const A&... args) {
        std::vector<Param> p{toParam(args)...};
        return exec(st, p);
    }
    Result exec(const Statement& st, const std::vector<Param>& params);
    void commit();

    // Runs f inside a savepoint: a db::Error from it undoes only what f did
    // and leaves the transaction usable for the statements after it.
    template <class F>
    void tolerate(F&& f) {
        exec("SAVEPOINT tolerated_step", {});
        try {
            f();
            exec("RELEASE SAVEPOINT tolerated_step", {});
        } catch (const Error&) {
            exec("ROLLBACK TO SAVEPOINT tolerated_step", {});
        }
    }

private:
    template <class S>
    Result run(const S& sql, const std::vector<Param>& params);
    Lease lease_;
    bool begun_ = false;
    bool done_ = false;
};

}  // namespace db
