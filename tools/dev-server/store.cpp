// SQLite behind the Store: a small statement wrapper and the queries.
#include "store.hpp"

#include <utility>

#include "private_files.hpp"
#include "secrets.hpp"

namespace zel::devserver {

namespace {

// Keeps accounts, key hashes, device sign-ins and synthesis records in one SQLite file. Each query
// method holds mu_ from start to end, because its statements, error text and change counts belong
// to the one shared connection. SQL goes through Stmt, which turns a failed prepare or step into a
// Result error. A sign-in starts pending in AddDevice, gets its form token from SetCSRFToken, is
// approved or denied in Decide, and goes from approved to used in Poll, which makes the key. Steps
// that must succeed together sit in a Transaction, which undoes them on every early return.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  number TEXT NOT NULL UNIQUE,
  app_slug TEXT NOT NULL,
  app_name TEXT NOT NULL,
  balance INTEGER NOT NULL,
  unit TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS api_keys (
  hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE IF NOT EXISTS devices (
  device_hash TEXT PRIMARY KEY,
  user_code TEXT NOT NULL UNIQUE,
  expires_at INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  csrf_token TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS devices_expiry ON devices (expires_at);
CREATE TABLE IF NOT EXISTS syntheses (
  request_id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  voice_id TEXT NOT NULL,
  speed REAL NOT NULL,
  units INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
INSERT OR IGNORE INTO accounts (id, number, app_slug, app_name, balance, unit)
  VALUES (1, 'DEV-0001', 'dev', '本地开发', 100000, '字符');
)sql";

// Must equal the id in the schema's INSERT OR IGNORE. That insert runs at every Open but skips an
// existing row, so a balance already spent down is not put back to 100000.
constexpr int64_t kDevAccountID = 1;

// One prepared statement, finalized on every way out.
class Stmt {
 public:
  // A failed prepare is not reported here: stmt_ stays null, Bind then does nothing and Step
  // returns SQLITE_ERROR, so callers need to check only Step or Run.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters count from 1, while the result columns of Int and Text count from 0.
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as SHA256Hex(key) may be
  // gone before Step.
  Stmt& Bind(int i, std::string_view v) {
    if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int i, int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& Bind(int i, double v) {
    if (stmt_) sqlite3_bind_double(stmt_, i, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // Ends a read that stopped at a row. Until then the connection holds the
  // read's snapshot, and a write after it fails at once with "database is
  // locked" whenever another connection has written since: SQLite cannot wait
  // for a lock while holding a snapshot that may be stale.
  void Reset() {
    if (stmt_) sqlite3_reset(stmt_);
  }
  // Runs a statement that returns no rows.
  Result<> Run() {
    // A returned row counts as a failure here. An UPDATE that matches no row still ends in
    // SQLITE_DONE, so success does not prove that anything changed.
    if (int rc = Step(); rc != SQLITE_DONE) return std::unexpected(Error());
    return {};
  }
  // Like Text, valid only while the last Step returned SQLITE_ROW; after Reset or a further Step
  // the row is gone.
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) {
    // The text is fetched before its byte count, since fetching may convert the value and change
    // its size. It is copied because SQLite's pointer dies with the row; NULL becomes an empty
    // string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : "";
  }
  // The message belongs to the connection, not to this statement, so read it before another call
  // on db_ replaces it.
  std::string Error() const { return std::string("database: ") + sqlite3_errmsg(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Reads by position: the order here must match kAccountColumns, and `s` must stand at a row.
std::optional<Account> readAccount(Stmt& s) {
  return Account{s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Int(4), s.Text(5)};
}

// A query using these must name the accounts table `a`.
constexpr const char* kAccountColumns = "a.id, a.number, a.app_slug, a.app_name, a.balance, a.unit";

}  // namespace

Result<std::unique_ptr<Store>> Store::Open(const std::filesystem::path& dataDir) {
  if (Result<> made = MakePrivateFolder(dataDir); !made) return std::unexpected(made.error());
  std::filesystem::path file = dataDir / "zel-dev-server.db";
  // SQLite makes its journal, WAL and shared-memory files with the mode of
  // the database file, so a private database keeps them private too. (Another
  // server may make the file at the same moment.)
  std::error_code ec;
  if (!std::filesystem::exists(file, ec))
    if (Result<File> made = CreatePrivateFile(file); !made && !std::filesystem::exists(file, ec))
      return std::unexpected(made.error());
  // A folder from before files were kept private gets them so now.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    if (Result<> set = MakePrivate(file.string() + suffix); !set)
      return std::unexpected(set.error());
  std::string path = file.string();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The Store takes the handle before rc is checked, because SQLite can return a handle even when
  // opening fails, and it must be closed then too.
  std::unique_ptr<Store> store(new Store(db));
  if (rc != SQLITE_OK)
    return std::unexpected("open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
  sqlite3_busy_timeout(db, 5000);
  // WAL lets readers go on while another server writes.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", kSchema})
    if (Result<> done = store->exec(sql); !done) return std::unexpected(done.error());
  return store;
}

Store::~Store() { sqlite3_close(db_); }

// Takes no lock: Transaction calls it while its user already holds mu_, which is not recursive,
// and Open calls it before anyone else has the Store.
Result<> Store::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = std::string("database: ") + (message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return std::unexpected(text);
  }
  return {};
}

Result<Account> Store::DevAccount() {
  std::lock_guard lock(mu_);
  Stmt s(db_,
         (std::string("SELECT ") + kAccountColumns + " FROM accounts a WHERE a.id = ?").c_str());
  s.Bind(1, kDevAccountID);
  if (s.Step() != SQLITE_ROW) return std::unexpected(s.Error());
  return *readAccount(s);
}

// The caller must hold mu_. Inside Poll's transaction the insert is rolled back with the rest.
Result<std::string> Store::createKeyLocked(int64_t accountID) {
  std::string key = NewAPIKey();
  Stmt s(db_, "INSERT INTO api_keys (hash, account_id) VALUES (?, ?)");
  if (Result<> done = s.Bind(1, SHA256Hex(key)).Bind(2, accountID).Run(); !done)
    return std::unexpected(done.error());
  return key;
}

Result<std::string> Store::CreateKey(int64_t accountID) {
  std::lock_guard lock(mu_);
  return createKeyLocked(accountID);
}

// Hashes the given key and looks that up, as the table has no plain keys. An unknown key is an
// empty optional, not an error.
Result<std::optional<Account>> Store::AccountForKey(std::string_view key) {
  std::lock_guard lock(mu_);
  Stmt s(db_, (std::string("SELECT ") + kAccountColumns +
               " FROM api_keys k JOIN accounts a ON a.id = k.account_id WHERE k.hash = ?")
                  .c_str());
  s.Bind(1, SHA256Hex(key));
  switch (s.Step()) {
    case SQLITE_ROW:
      return readAccount(s);
    case SQLITE_DONE:
      return std::optional<Account>{};
    default:
      return std::unexpected(s.Error());
  }
}

Result<> Store::SetBalance(int64_t accountID, int64_t balance) {
  std::lock_guard lock(mu_);
  return Stmt(db_, "UPDATE accounts SET balance = ? WHERE id = ?")
      .Bind(1, balance)
      .Bind(2, accountID)
      .Run();
}

// With a balance of 100000, charging 2000 returns 98000. With a balance of 1500 no row matches,
// Step gives SQLITE_DONE and the result is nullopt; an unknown account looks the same.
Result<std::optional<int64_t>> Store::Charge(int64_t accountID, int64_t units) {
  std::lock_guard lock(mu_);
  // One statement: the check and the charge cannot be split by another server.
  Stmt s(db_,
         "UPDATE accounts SET balance = balance - ?1 WHERE id = ?2 AND balance >= ?1 "
         "RETURNING balance");
  s.Bind(1, units).Bind(2, accountID);
  switch (s.Step()) {
    case SQLITE_ROW: {
      int64_t left = s.Int(0);
      // Runs the statement to its end, where its implicit transaction commits, so that a failing
      // commit is reported. The balance is read first because this Step discards the row.
      if (s.Step() != SQLITE_DONE) return std::unexpected(s.Error());
      return std::optional<int64_t>(left);
    }
    case SQLITE_DONE:
      return std::optional<int64_t>{};
    default:
      return std::unexpected(s.Error());
  }
}

// Adds without any check against earlier charges, so call it once at most for each charge.
Result<> Store::Refund(int64_t accountID, int64_t units) {
  std::lock_guard lock(mu_);
  return Stmt(db_, "UPDATE accounts SET balance = balance + ? WHERE id = ?")
      .Bind(1, units)
      .Bind(2, accountID)
      .Run();
}

// A repeated request ID fails on the primary key, and an unknown account on the foreign key.
Result<> Store::LogSynthesis(std::string_view requestID, int64_t accountID,
                             std::string_view voiceID, double speed, int64_t units,
                             int64_t durationMs, int64_t bytes) {
  std::lock_guard lock(mu_);
  return Stmt(db_,
              "INSERT INTO syntheses (request_id, account_id, voice_id, speed, units, "
              "duration_ms, bytes) VALUES (?, ?, ?, ?, ?, ?, ?)")
      .Bind(1, requestID)
      .Bind(2, accountID)
      .Bind(3, voiceID)
      .Bind(4, speed)
      .Bind(5, units)
      .Bind(6, durationMs)
      .Bind(7, bytes)
      .Run();
}

Result<int64_t> Store::SynthesisCount() {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT count(*) FROM syntheses");
  if (s.Step() != SQLITE_ROW) return std::unexpected(s.Error());
  return s.Int(0);
}

Result<bool> Store::AddDevice(std::string_view deviceCode, std::string_view userCode, int64_t now,
                              int64_t lifetime, int64_t maxLive) {
  std::lock_guard lock(mu_);
  // One transaction, so that two servers cannot both take the last place.
  Transaction tx(*this);
  if (!tx.Begun()) return std::unexpected(tx.Begun().error());
  // With a lifetime of 600 and now at 10000, rows that expired at 9400 or before go. One that
  // expired at 9700 stays for polls to find but is not counted as live below.
  Result<> purged =
      Stmt(db_, "DELETE FROM devices WHERE expires_at <= ?").Bind(1, now - lifetime).Run();
  if (!purged) return std::unexpected(purged.error());
  Stmt live(db_, "SELECT count(*) FROM devices WHERE expires_at > ?");
  live.Bind(1, now);
  if (live.Step() != SQLITE_ROW) return std::unexpected(live.Error());
  int64_t count = live.Int(0);
  live.Reset();
  // Returning without Commit rolls back the purge as well, so a refused sign-in leaves the table
  // as it was.
  if (count >= maxLive) return false;
  // A user code or device code already in the table breaks a uniqueness rule and comes back as an
  // error, not as false.
  Result<> added =
      Stmt(db_, "INSERT INTO devices (device_hash, user_code, expires_at) VALUES (?, ?, ?)")
          .Bind(1, SHA256Hex(deviceCode))
          .Bind(2, userCode)
          .Bind(3, now + lifetime)
          .Run();
  if (!added) return std::unexpected(added.error());
  if (Result<> done = tx.Commit(); !done) return std::unexpected(done.error());
  return true;
}

// Returns the row whatever its state or expiry; the caller has to check both.
Result<std::optional<Device>> Store::DeviceByUserCode(std::string_view userCode) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT user_code, expires_at, state, csrf_token FROM devices WHERE user_code = ?");
  s.Bind(1, userCode);
  switch (s.Step()) {
    case SQLITE_ROW:
      return std::optional<Device>(Device{s.Text(0), s.Int(1), s.Text(2), s.Text(3)});
    case SQLITE_DONE:
      return std::optional<Device>{};
    default:
      return std::unexpected(s.Error());
  }
}

// Replaces any earlier token, so only the form that was given the latest one passes Decide.
Result<> Store::SetCSRFToken(std::string_view userCode, std::string_view token) {
  std::lock_guard lock(mu_);
  return Stmt(db_, "UPDATE devices SET csrf_token = ? WHERE user_code = ?")
      .Bind(1, token)
      .Bind(2, userCode)
      .Run();
}

// A constructor cannot return the failure, so users must check Begun() before writing.
Store::Transaction::Transaction(Store& store) : store_(store) {
  begun_ = store_.exec("BEGIN IMMEDIATE");
}

Store::Transaction::~Transaction() {
  if (begun_ && !done_) (void)store_.exec("ROLLBACK");
}

// When COMMIT fails, done_ stays false and the destructor rolls back.
Result<> Store::Transaction::Commit() {
  if (Result<> done = store_.exec("COMMIT"); !done) return done;
  done_ = true;
  return {};
}

Result<DecideOutcome> Store::Decide(std::string_view userCode, std::string_view csrfToken,
                                    bool approve, int64_t now) {
  std::lock_guard lock(mu_);
  // The write lock first (waiting for another server if need be), so that the
  // state read below is still the state when it is changed.
  Transaction tx(*this);
  if (!tx.Begun()) return std::unexpected(tx.Begun().error());
  // Declared after tx, so it is finalized before tx's destructor runs ROLLBACK on the early
  // returns.
  Stmt s(db_, "SELECT expires_at, state, csrf_token FROM devices WHERE user_code = ?");
  s.Bind(1, userCode);
  int rc = s.Step();
  if (rc == SQLITE_DONE) return DecideOutcome::kUnknown;
  if (rc != SQLITE_ROW) return std::unexpected(s.Error());
  int64_t expiresAt = s.Int(0);
  std::string state = s.Text(1), token = s.Text(2);
  s.Reset();
  // An empty stored token means that no form was issued or that a decision cleared it, so an empty
  // csrfToken must not match. Sending the same form twice therefore gives kBadToken;
  // kAlreadyDecided needs a token set after the decision.
  if (token.empty() || !SameSecret(token, csrfToken)) return DecideOutcome::kBadToken;
  if (state != "pending") return DecideOutcome::kAlreadyDecided;
  if (now >= expiresAt) return DecideOutcome::kExpired;
  // Clearing the token along with the state change makes each token good for one decision.
  Stmt u(db_, "UPDATE devices SET state = ?, csrf_token = '' WHERE user_code = ?");
  u.Bind(1, std::string_view(approve ? "approved" : "denied")).Bind(2, userCode);
  if (Result<> done = u.Run(); !done) return std::unexpected(done.error());
  if (Result<> done = tx.Commit(); !done) return std::unexpected(done.error());
  return DecideOutcome::kDone;
}

Result<PollOutcome> Store::Poll(std::string_view deviceCode, int64_t now, std::string& key) {
  std::lock_guard lock(mu_);
  std::string hash = SHA256Hex(deviceCode);
  Stmt s(db_, "SELECT expires_at, state FROM devices WHERE device_hash = ?");
  s.Bind(1, hash);
  int rc = s.Step();
  if (rc == SQLITE_DONE) return PollOutcome::kUnknown;
  if (rc != SQLITE_ROW) return std::unexpected(s.Error());
  int64_t expiresAt = s.Int(0);
  std::string state = s.Text(1);
  // The read must end here, as BEGIN IMMEDIATE below may have to wait for another server and
  // cannot do so over an open snapshot.
  s.Reset();
  if (state == "denied") return PollOutcome::kDenied;
  if (state == "used") return PollOutcome::kUsed;
  // Expiry matters only while pending: an authorization approved in time still yields its key to a
  // later poll, until AddDevice purges the row.
  if (state == "pending") return now >= expiresAt ? PollOutcome::kExpired : PollOutcome::kPending;

  // Approved: use the authorization up and make the key in one transaction;
  // the state in the WHERE clause keeps a second server from doing it twice.
  Transaction tx(*this);
  if (!tx.Begun()) return std::unexpected(tx.Begun().error());
  Stmt u(db_, "UPDATE devices SET state = 'used' WHERE device_hash = ? AND state = 'approved'");
  if (Result<> used = u.Bind(1, hash).Run(); !used) return std::unexpected(used.error());
  // No changed row means another server used the authorization up after the read above. The count
  // must be taken before createKeyLocked runs its own insert.
  if (sqlite3_changes(db_) != 1) return PollOutcome::kUsed;
  Result<std::string> made = createKeyLocked(kDevAccountID);
  if (!made) return std::unexpected(made.error());
  if (Result<> done = tx.Commit(); !done) return std::unexpected(done.error());
  // Handed out only after the commit, so the caller never gets a key whose hash was rolled back.
  // On every other outcome `key` is left untouched.
  key = std::move(*made);
  return PollOutcome::kApproved;
}

}  // namespace zel::devserver
