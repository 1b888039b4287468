// The dev server's state in one SQLite database in the data folder: accounts,
// API keys (hashes only), device authorizations and the log of syntheses.
//
// Several servers may share a data folder: the database runs in WAL mode, every
// change is one statement or one transaction, and a writer that finds the
// database locked waits up to five seconds (busy timeout) before failing.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace zel::devserver {

struct Account {
  int64_t id = 0;
  std::string number{};
  std::string appSlug{};
  std::string appName{};
  int64_t balance = 0;
  std::string unit{};
};

// One device authorization as the sign-in page needs it.
struct Device {
  std::string userCode{};
  int64_t expiresAt = 0;  // Unix seconds
  std::string state{};    // pending, approved, denied or used
  std::string csrfToken{};
};

// What a poll with a device code finds.
enum class PollOutcome { kUnknown, kPending, kDenied, kExpired, kUsed, kApproved };

// What approving or denying from the sign-in page did.
enum class DecideOutcome { kDone, kUnknown, kExpired, kAlreadyDecided, kBadToken };

class Store {
 public:
  // Opens (creating when needed) DIR/zel-dev-server.db and, on the first
  // start, the development account. A folder it makes is 0700; the database
  // and SQLite's files beside it are 0600.
  static Result<std::unique_ptr<Store>> Open(const std::filesystem::path& dataDir);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The development account, made on the first start.
  Result<Account> DevAccount();
  // A new key for the account; only its hash is stored, so this is the one
  // time the key itself is seen.
  Result<std::string> CreateKey(int64_t accountID);
  // The account a key belongs to, or nullopt for an unknown key.
  Result<std::optional<Account>> AccountForKey(std::string_view key);
  Result<> SetBalance(int64_t accountID, int64_t balance);

  // Takes `units` from the balance when it covers them and returns what is
  // left; nullopt (and no change) when it does not.
  Result<std::optional<int64_t>> Charge(int64_t accountID, int64_t units);
  // Gives back a charge whose synthesis failed.
  Result<> Refund(int64_t accountID, int64_t units);
  Result<> LogSynthesis(std::string_view requestID, int64_t accountID, std::string_view voiceID,
                        double speed, int64_t units, int64_t durationMs, int64_t bytes);
  Result<int64_t> SynthesisCount();

  // Records a new pending authorization that expires `lifetime` seconds after
  // `now` (the device code is kept as its hash), unless `maxLive` that have
  // not expired exist already: then false, and nothing is added. First it
  // deletes those that expired a lifetime ago or earlier (until then a poll
  // still learns that its authorization expired).
  Result<bool> AddDevice(std::string_view deviceCode, std::string_view userCode, int64_t now,
                         int64_t lifetime, int64_t maxLive);
  Result<std::optional<Device>> DeviceByUserCode(std::string_view userCode);
  // Sets the token that the sign-in page's form must send back.
  Result<> SetCSRFToken(std::string_view userCode, std::string_view token);
  // Approves or denies a pending authorization from the sign-in page.
  Result<DecideOutcome> Decide(std::string_view userCode, std::string_view csrfToken, bool approve,
                               int64_t now);
  // On Approved, `key` receives a new key of the development account and the
  // authorization is used up, so a second poll never sees the key.
  Result<PollOutcome> Poll(std::string_view deviceCode, int64_t now, std::string& key);

 private:
  // A write transaction begun with BEGIN IMMEDIATE, which waits (busy timeout)
  // for another server's write to end; rolled back unless committed. Every
  // read in it must be finished (reset) before the next write, and no read
  // may be open when it begins.
  class Transaction {
   public:
    explicit Transaction(Store& store);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    const Result<>& Begun() const { return begun_; }
    Result<> Commit();

   private:
    Store& store_;
    Result<> begun_;
    bool done_ = false;
  };

  explicit Store(sqlite3* db) : db_(db) {}
  Result<> exec(const char* sql);
  Result<std::string> createKeyLocked(int64_t accountID);

  sqlite3* db_;
  std::mutex mu_;  // one statement or transaction at a time on the shared connection
};

}  // namespace zel::devserver
