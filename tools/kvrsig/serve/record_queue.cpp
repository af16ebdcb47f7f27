// record_queue.cpp - the store-and-forward queue on SQLite.
#include "record_queue.h"

#include <sqlite3.h>

#include <algorithm>

namespace kvrsig_serve {

namespace {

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

}  // namespace

RecordQueue::RecordQueue(const std::string& path, uint64_t maxRecords)
    : path_(path), maxRecords_(maxRecords) {
  if (maxRecords_ == 0) throw QueueError("queue " + path_ + ": the bound must be at least one record");
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw QueueError("queue " + path_ + ": cannot open: " + why);
  }
  try {
    // A second process on the same state (two services given one state_dir)
    // waits a little, then fails rather than interleaving its records.
    sqlite3_busy_timeout(db_, 2000);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    Exec("CREATE TABLE IF NOT EXISTS record (id INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT NOT NULL, body BLOB NOT NULL)");
    insert_ = Prepare("INSERT INTO record (topic, body) VALUES (?, ?)");
    next_ = Prepare("SELECT id, topic, body FROM record WHERE id > ? ORDER BY id LIMIT ?");
    remove_ = Prepare("DELETE FROM record WHERE id BETWEEN ? AND ?");
    dropOldest_ = Prepare("DELETE FROM record WHERE id IN (SELECT id FROM record ORDER BY id LIMIT ?)");
    sqlite3_stmt* count = Prepare("SELECT COUNT(*) FROM record");
    if (sqlite3_step(count) == SQLITE_ROW) size_ = static_cast<uint64_t>(sqlite3_column_int64(count, 0));
    sqlite3_finalize(count);
  } catch (...) {
    sqlite3_finalize(insert_);
    sqlite3_finalize(next_);
    sqlite3_finalize(remove_);
    sqlite3_finalize(dropOldest_);
    sqlite3_close(db_);
    throw;
  }
}

RecordQueue::~RecordQueue() {
  sqlite3_finalize(insert_);
  sqlite3_finalize(next_);
  sqlite3_finalize(remove_);
  sqlite3_finalize(dropOldest_);
  sqlite3_close(db_);
}

void RecordQueue::Fail(const char* doing) const {
  throw QueueError("queue " + path_ + ": " + doing + ": " + sqlite3_errmsg(db_));
}

void RecordQueue::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string why = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw QueueError("queue " + path_ + ": " + sql + ": " + why);
  }
}

sqlite3_stmt* RecordQueue::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
    Fail("preparing a statement (is this file a kvrsig queue?)");
  return statement;
}

uint64_t RecordQueue::Append(std::span<const OutgoingRecord> records) {
  if (records.empty()) return 0;
  std::lock_guard lock(mutex_);
  Exec("BEGIN IMMEDIATE");
  try {
    for (const OutgoingRecord& record : records) {
      StatementUse use(insert_);
      sqlite3_bind_text(insert_, 1, record.topic.data(), static_cast<int>(record.topic.size()), SQLITE_STATIC);
      sqlite3_bind_blob(insert_, 2, record.body.data(), static_cast<int>(record.body.size()), SQLITE_STATIC);
      if (sqlite3_step(insert_) != SQLITE_DONE) Fail("inserting a record");
    }
    uint64_t dropped = 0;
    uint64_t size = size_ + records.size();
    if (size > maxRecords_) {
      StatementUse use(dropOldest_);
      sqlite3_bind_int64(dropOldest_, 1, static_cast<sqlite3_int64>(size - maxRecords_));
      if (sqlite3_step(dropOldest_) != SQLITE_DONE) Fail("dropping the oldest records");
      dropped = static_cast<uint64_t>(sqlite3_changes(db_));
      size -= dropped;
    }
    Exec("COMMIT");
    size_ = size;
    dropped_ += dropped;
    return dropped;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<QueuedRecord> RecordQueue::Next(int64_t afterId, std::size_t limit) {
  std::vector<QueuedRecord> out;
  if (limit == 0) return out;
  std::lock_guard lock(mutex_);
  StatementUse use(next_);
  sqlite3_bind_int64(next_, 1, afterId);
  sqlite3_bind_int64(next_, 2, static_cast<sqlite3_int64>(limit));
  out.reserve(std::min<std::size_t>(limit, 1024));
  int step;
  while ((step = sqlite3_step(next_)) == SQLITE_ROW) {
    QueuedRecord record;
    record.id = sqlite3_column_int64(next_, 0);
    const auto* topic = reinterpret_cast<const char*>(sqlite3_column_text(next_, 1));
    record.topic.assign(topic ? topic : "", static_cast<std::size_t>(sqlite3_column_bytes(next_, 1)));
    const auto* body = static_cast<const char*>(sqlite3_column_blob(next_, 2));
    record.body.assign(body ? body : "", static_cast<std::size_t>(sqlite3_column_bytes(next_, 2)));
    out.push_back(std::move(record));
  }
  if (step != SQLITE_DONE) Fail("reading records");
  return out;
}

void RecordQueue::Remove(std::span<const int64_t> ids) {
  if (ids.empty()) return;
  std::vector<int64_t> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  std::lock_guard lock(mutex_);
  Exec("BEGIN IMMEDIATE");
  try {
    uint64_t removed = 0;
    // Acknowledgements come mostly in order: contiguous runs of ids are one
    // DELETE each.
    for (std::size_t first = 0; first < sorted.size();) {
      std::size_t last = first;
      while (last + 1 < sorted.size() && sorted[last + 1] <= sorted[last] + 1) ++last;
      StatementUse use(remove_);
      sqlite3_bind_int64(remove_, 1, sorted[first]);
      sqlite3_bind_int64(remove_, 2, sorted[last]);
      if (sqlite3_step(remove_) != SQLITE_DONE) Fail("removing acknowledged records");
      removed += static_cast<uint64_t>(sqlite3_changes(db_));
      first = last + 1;
    }
    Exec("COMMIT");
    size_ -= std::min(size_, removed);
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

uint64_t RecordQueue::Size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

uint64_t RecordQueue::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace kvrsig_serve
