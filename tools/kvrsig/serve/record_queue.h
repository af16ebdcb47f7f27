// record_queue.h - a sink's store-and-forward queue: the messages it has
// taken in and the far end has not yet acknowledged, in SQLite on disk.
//
// Every record is inserted before it is sent, so the queue, not the network
// library's memory, holds what is in flight. A batch (one device scan) is
// one transaction; a committed batch survives kill -9 (WAL with
// synchronous=NORMAL: a commit is in the write-ahead log before Append
// returns; only a power loss or an operating-system crash can take the last
// commits back). Records come out in the order they went in and leave only
// when Remove is called with their ids, that is, once acknowledged: delivery
// is at least once, and a record sent but not acknowledged before a crash is
// sent again.
//
// The queue is bounded: past `maxRecords` the oldest records are dropped and
// counted (Dropped()), so that an outage that outlasts the disk's budget
// costs the oldest readings rather than the newest.
#ifndef KVRSIG_SERVE_RECORD_QUEUE_H
#define KVRSIG_SERVE_RECORD_QUEUE_H

#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kvrsig_serve {

// One message of a sink: where it goes (an MQTT topic; empty for a sink
// with one destination) and what it says.
struct QueuedRecord {
  int64_t id = 0;  // the queue's own order; larger is newer
  std::string topic;
  std::string body;
};

struct OutgoingRecord {
  std::string topic;
  std::string body;
};

// An error of the queue's file: what SQLite said, and which file.
class QueueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RecordQueue {
 public:
  static constexpr uint64_t kDefaultMaxRecords = 1'000'000;

  // Opens (or creates) the queue at `path`. Throws QueueError naming the
  // file when it cannot be opened or is not a queue.
  RecordQueue(const std::string& path, uint64_t maxRecords);
  ~RecordQueue();
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // Inserts the batch in one transaction, then drops the oldest records past
  // the bound (in the same transaction). Returns how many were dropped.
  uint64_t Append(std::span<const OutgoingRecord> records);
  // Up to `limit` records with ids above `afterId`, oldest first.
  std::vector<QueuedRecord> Next(int64_t afterId, std::size_t limit);
  // Removes acknowledged records (ids that are gone already are ignored),
  // in one transaction.
  void Remove(std::span<const int64_t> ids);

  uint64_t Size() const;
  uint64_t Dropped() const;  // since this process opened the queue
  const std::string& Path() const { return path_; }

 private:
  void Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);
  [[noreturn]] void Fail(const char* doing) const;

  std::string path_;
  uint64_t maxRecords_;
  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* next_ = nullptr;
  sqlite3_stmt* remove_ = nullptr;
  sqlite3_stmt* dropOldest_ = nullptr;
  uint64_t size_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_RECORD_QUEUE_H
