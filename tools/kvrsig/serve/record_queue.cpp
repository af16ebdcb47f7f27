// record_queue.cpp - the store-and-forward queue on SQLite.
#include "record_queue.h"

#include <sqlite3.h>

#include <algorithm>

namespace kvrsig_serve {

namespace {

// The write-ahead log is copied back into the file by the delivery side
// past this many pages (4 KiB each); SQLite's own checkpoint inside a commit
// stays as a backstop, far above it, for a delivery thread that is held up.
constexpr int kCheckpointPages = 1000;
constexpr int kBackstopCheckpointPages = 20000;

// Reset on every path out, so that a statement never holds a read
// transaction open between calls (which would keep the WAL from being
// checkpointed).
struct StatementUse {
  explicit StatementUse(sqlite3_stmt* s) : statement(s) {}
  ~StatementUse() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
  sqlite3_stmt* statement;
};

// After every commit of either connection (this replaces SQLite's own
// checkpoint-on-commit, which would run inside Append, fsync and all).
int CountWalPages(void* pages, sqlite3* db, const char* name, int count) {
  static_cast<std::atomic<int>*>(pages)->store(count);
  if (count >= kBackstopCheckpointPages) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

}  // namespace

// One SQLite connection to the queue and its prepared statements.
struct RecordQueue::Connection {
  explicit Connection(const std::string& file) : path(file) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      std::string why = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      db = nullptr;
      throw QueueError("queue " + path + ": cannot open: " + why);
    }
    // A second process on the same state (two services given one
    // state_dir) waits a little, then fails rather than interleaving.
    sqlite3_busy_timeout(db, 2000);
  }
  ~Connection() {
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  [[noreturn]] void Fail(const std::string& doing) const {
    throw QueueError("queue " + path + ": " + doing + ": " + sqlite3_errmsg(db));
  }
  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string why = message ? message : sqlite3_errmsg(db);
      sqlite3_free(message);
      throw QueueError("queue " + path + ": " + sql + ": " + why);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
      Fail("preparing a statement (is this file a kvrsig queue?)");
    statements.push_back(statement);
    return statement;
  }
  // Runs `body` in one write transaction; rolls back when it throws.
  template <typename Body>
  void Transaction(Body body) {
    Exec("BEGIN IMMEDIATE");
    try {
      body();
      Exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  std::string path;
  sqlite3* db = nullptr;
  std::vector<sqlite3_stmt*> statements;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* dropOldest = nullptr;
  sqlite3_stmt* next = nullptr;
  sqlite3_stmt* remove = nullptr;
  std::atomic<int> walPages{0};
};

RecordQueue::RecordQueue(const std::string& path, uint64_t maxRecords, const std::string& format)
    : path_(path), maxRecords_(maxRecords) {
  if (maxRecords_ == 0) throw QueueError("queue " + path_ + ": the bound must be at least one record");
  scan_ = std::make_unique<Connection>(path_);
  scan_->Exec("PRAGMA journal_mode=WAL");
  // In WAL, NORMAL makes a commit durable against the process dying (it is
  // in the log when COMMIT returns) but not against a power loss: FULL
  // would fsync every scan's commit, several times the cost.
  scan_->Exec("PRAGMA synchronous=NORMAL");
  scan_->Exec("CREATE TABLE IF NOT EXISTS record (id INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT NOT NULL, body BLOB NOT NULL)");
  scan_->Exec("CREATE TABLE IF NOT EXISTS about (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  CheckFormat(format);
  scan_->insert = scan_->Prepare("INSERT INTO record (topic, body) VALUES (?, ?)");
  scan_->dropOldest = scan_->Prepare("DELETE FROM record WHERE id IN (SELECT id FROM record ORDER BY id LIMIT ?)");
  sqlite3_stmt* count = scan_->Prepare("SELECT COUNT(*) FROM record");
  if (sqlite3_step(count) == SQLITE_ROW) size_ = static_cast<uint64_t>(sqlite3_column_int64(count, 0));
  sqlite3_reset(count);

  delivery_ = std::make_unique<Connection>(path_);
  delivery_->Exec("PRAGMA synchronous=NORMAL");
  // Both connections' commits grow the one log; either hook sees its size.
  sqlite3_wal_hook(scan_->db, CountWalPages, &delivery_->walPages);
  sqlite3_wal_hook(delivery_->db, CountWalPages, &delivery_->walPages);
  delivery_->next = delivery_->Prepare("SELECT id, topic, body FROM record WHERE id > ? ORDER BY id LIMIT ?");
  delivery_->remove = delivery_->Prepare("DELETE FROM record WHERE id BETWEEN ? AND ?");
}

RecordQueue::~RecordQueue() = default;

void RecordQueue::CheckFormat(const std::string& format) {
  sqlite3_stmt* set = scan_->Prepare("INSERT OR IGNORE INTO about (key, value) VALUES ('format', ?)");
  sqlite3_bind_text(set, 1, format.data(), static_cast<int>(format.size()), SQLITE_STATIC);
  int step = sqlite3_step(set);
  sqlite3_reset(set);
  if (step != SQLITE_DONE) scan_->Fail("recording the queue's format");
  sqlite3_stmt* get = scan_->Prepare("SELECT value FROM about WHERE key = 'format'");
  std::string stored;
  if (sqlite3_step(get) == SQLITE_ROW) stored = reinterpret_cast<const char*>(sqlite3_column_text(get, 0));
  sqlite3_reset(get);
  if (stored != format)
    throw QueueError("queue " + path_ + ": it holds " + stored + " records, not " + format + " (is it another sink's queue?)");
}

uint64_t RecordQueue::Append(std::span<const OutgoingRecord> records) {
  if (records.empty()) return 0;
  std::lock_guard lock(writeMutex_);
  Connection& c = *scan_;
  uint64_t dropped = 0;
  c.Transaction([&] {
    for (const OutgoingRecord& record : records) {
      StatementUse use(c.insert);
      sqlite3_bind_text(c.insert, 1, record.topic.data(), static_cast<int>(record.topic.size()), SQLITE_STATIC);
      sqlite3_bind_blob(c.insert, 2, record.body.data(), static_cast<int>(record.body.size()), SQLITE_STATIC);
      if (sqlite3_step(c.insert) != SQLITE_DONE) c.Fail("inserting a record");
    }
    uint64_t size = size_ + records.size();
    if (size > maxRecords_) {
      StatementUse use(c.dropOldest);
      sqlite3_bind_int64(c.dropOldest, 1, static_cast<sqlite3_int64>(size - maxRecords_));
      if (sqlite3_step(c.dropOldest) != SQLITE_DONE) c.Fail("dropping the oldest records");
      dropped = static_cast<uint64_t>(sqlite3_changes(c.db));
    }
  });
  size_ += records.size() - dropped;
  dropped_ += dropped;
  return dropped;
}

std::vector<QueuedRecord> RecordQueue::Next(int64_t afterId, std::size_t limit) {
  std::vector<QueuedRecord> out;
  if (limit == 0) return out;
  std::lock_guard lock(deliveryMutex_);
  Connection& c = *delivery_;
  StatementUse use(c.next);
  sqlite3_bind_int64(c.next, 1, afterId);
  sqlite3_bind_int64(c.next, 2, static_cast<sqlite3_int64>(limit));
  out.reserve(std::min<std::size_t>(limit, 1024));
  int step;
  while ((step = sqlite3_step(c.next)) == SQLITE_ROW) {
    QueuedRecord record;
    record.id = sqlite3_column_int64(c.next, 0);
    const auto* topic = reinterpret_cast<const char*>(sqlite3_column_text(c.next, 1));
    record.topic.assign(topic ? topic : "", static_cast<std::size_t>(sqlite3_column_bytes(c.next, 1)));
    const auto* body = static_cast<const char*>(sqlite3_column_blob(c.next, 2));
    record.body.assign(body ? body : "", static_cast<std::size_t>(sqlite3_column_bytes(c.next, 2)));
    out.push_back(std::move(record));
  }
  if (step != SQLITE_DONE) c.Fail("reading records");
  return out;
}

void RecordQueue::Remove(std::span<const int64_t> ids) {
  if (ids.empty()) return;
  std::vector<int64_t> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  std::lock_guard delivery(deliveryMutex_);
  std::lock_guard write(writeMutex_);
  Connection& c = *delivery_;
  uint64_t removed = 0;
  c.Transaction([&] {
    // Acknowledgements come mostly in order: contiguous runs of ids are one
    // DELETE each.
    for (std::size_t first = 0; first < sorted.size();) {
      std::size_t last = first;
      while (last + 1 < sorted.size() && sorted[last + 1] <= sorted[last] + 1) ++last;
      StatementUse use(c.remove);
      sqlite3_bind_int64(c.remove, 1, sorted[first]);
      sqlite3_bind_int64(c.remove, 2, sorted[last]);
      if (sqlite3_step(c.remove) != SQLITE_DONE) c.Fail("removing acknowledged records");
      removed += static_cast<uint64_t>(sqlite3_changes(c.db));
      first = last + 1;
    }
  });
  // Append only adds to size_ under writeMutex_, which is held here.
  size_ -= std::min<uint64_t>(size_, removed);
}

void RecordQueue::Checkpoint() {
  std::lock_guard lock(deliveryMutex_);
  if (delivery_->walPages < kCheckpointPages) return;
  // PASSIVE: copies what it can without waiting for, or blocking, a writer.
  int logPages = 0, copied = 0;
  if (sqlite3_wal_checkpoint_v2(delivery_->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied) == SQLITE_OK &&
      copied == logPages)
    delivery_->walPages = 0;
}

}  // namespace kvrsig_serve
