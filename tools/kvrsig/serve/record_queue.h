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

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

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

  // Opens (or creates) the queue at `path` for records of the format
  // `format` ("mqtt", "influx line protocol"). Throws QueueError naming the
  // file when it cannot be opened, is not a queue, or holds another
  // format's records (a state directory whose sinks were swapped would
  // otherwise send one sink's messages to the other).
  RecordQueue(const std::string& path, uint64_t maxRecords, const std::string& format);
  ~RecordQueue();
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // The scan side. Inserts the batch in one transaction, then drops the
  // oldest records past the bound (in the same transaction). Returns how
  // many were dropped.
  uint64_t Append(std::span<const OutgoingRecord> records);

  // The delivery side (one thread). Up to `limit` records with ids above
  // `afterId`, oldest first.
  std::vector<QueuedRecord> Next(int64_t afterId, std::size_t limit);
  // Removes acknowledged records (ids that are gone already are ignored),
  // in one transaction.
  void Remove(std::span<const int64_t> ids);
  // Copies the write-ahead log back into the file once it has grown, so
  // that it does not grow without end. Done here rather than inside a
  // commit, so that its fsync never holds up Append.
  void Checkpoint();

  uint64_t Size() const { return size_; }
  uint64_t Dropped() const { return dropped_; }  // since this process opened the queue
  const std::string& Path() const { return path_; }

 private:
  struct Connection;
  void CheckFormat(const std::string& format);

  std::string path_;
  uint64_t maxRecords_;
  // Each side has a connection of its own, so that reading the queue never
  // waits for a scan's insert; the two never write at the same time
  // (writeMutex_), so neither ever waits in SQLite's busy handler.
  std::mutex writeMutex_;
  std::mutex deliveryMutex_;
  std::unique_ptr<Connection> scan_;
  std::unique_ptr<Connection> delivery_;
  std::atomic<uint64_t> size_{0};
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_RECORD_QUEUE_H
