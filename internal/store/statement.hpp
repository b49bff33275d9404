/*
 * Prepares once at construction and keeps the prepare result, so a statement that fails to compile
 * surfaces later through step() and error() rather than throwing. Callers bind with bindAll, step,
 * read columns of the current row, and the destructor finalizes.
 */
#pragma once
// RAII over one prepared SQLite statement; every value goes in as a bound parameter.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/util/error.hpp"

namespace pluvara::store {

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // The return code is kept rather than reported here, so step() can hand it back when
    // preparation failed.
    prepareRc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return prepareRc_ == SQLITE_OK && stmt_; }

  void bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as an encodeList result
    // may die right after binding.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
  void bind(int index, const char* text) { bind(index, std::string_view(text)); }
  void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind(int index, bool value) { sqlite3_bind_int64(stmt_, index, value ? 1 : 0); }

  template <class... Values>
  void bindAll(const Values&... values) {
    // Parameters are numbered from 1: bindAll(id, group) binds id to ?1 and group to ?2.
    int i = 0;
    (bind(++i, values), ...);
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return prepared() ? sqlite3_step(stmt_) : prepareRc_; }

  // Runs a statement that returns no rows.
  Status run() {
    // Any result other than SQLITE_DONE, a returned row included, counts as failure.
    if (step() != SQLITE_DONE) return error();
    return {};
  }

  std::string text(int column) const {
    const unsigned char* t = sqlite3_column_text(stmt_, column);
    // SQL NULL gives an empty string; the length comes from column_bytes, so embedded zero bytes
    // survive.
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  // Reuses the target's buffer, unlike text().
  void textInto(int column, std::string& out) const {
    const unsigned char* t = sqlite3_column_text(stmt_, column);
    if (!t) {
      out.clear();
      return;
    }
    out.assign(reinterpret_cast<const char*>(t),
               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  // The pointer stays valid only until the next step or finalize.
  const char* rawText(int column) const {
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

  // Reads the connection's latest message, so call it before another statement runs on the same
  // connection.
  std::unexpected<Error> error() const { return fail(sqlite3_errmsg(db_)); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int prepareRc_;
};

}  // namespace pluvara::store
