// The store-and-forward queue on its own: order, acknowledgement, the bound,
// and what survives closing it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record_queue.h"

namespace {

using kvrsig_serve::OutgoingRecord;
using kvrsig_serve::QueueError;
using kvrsig_serve::RecordQueue;

// Opens RecordQueue on a real SQLite file and checks what comes back from it. Every test gets an
// empty directory of its own, and Path() names the queue file inside it. Batch puts one number
// into both topic and body, and Bodies reads the bodies back, so a plain list of strings shows
// which records are left and in which order. Tests about reopening close the first queue by ending
// its scope before they open the next one on the same path.
class QueueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time in separate processes
    // out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("kvrsig-queue-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run never reaches TearDown, and process ids are reused, so an old directory may
    // still be here.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path() const { return (dir_ / "q.sqlite").string(); }

  // Batch(3, 2) gives "t/3" with "body 3" and "t/4" with "body 4".
  static std::vector<OutgoingRecord> Batch(int first, int count) {
    std::vector<OutgoingRecord> batch;
    for (int i = first; i < first + count; ++i) batch.push_back({"t/" + std::to_string(i), "body " + std::to_string(i)});
    return batch;
  }
  // Reading from cursor 0 leaves the records in the queue. The limit of 1000 is above the bound of
  // each queue this is used on.
  static std::vector<std::string> Bodies(RecordQueue& queue) {
    std::vector<std::string> bodies;
    for (const auto& record : queue.Next(0, 1000)) bodies.push_back(record.body);
    return bodies;
  }

  std::filesystem::path dir_;
};

TEST_F(QueueFile, RecordsComeOutInOrderAndLeaveOnlyWhenRemoved) {
  RecordQueue queue(Path(), 100, "test");
  queue.Append(Batch(0, 3));
  queue.Append(Batch(3, 2));
  auto records = queue.Next(0, 10);
  ASSERT_EQ(records.size(), 5u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].topic, "t/" + std::to_string(i));
    EXPECT_EQ(records[i].body, "body " + std::to_string(i));
    if (i) {
      EXPECT_GT(records[i].id, records[i - 1].id);
    }
  }
  // A cursor past the first two, and a limit.
  auto after = queue.Next(records[1].id, 2);
  // An ASSERT, because after[0] below must exist.
  ASSERT_EQ(after.size(), 2u);
  // The cursor is exclusive: the record whose id is passed in is not returned again.
  EXPECT_EQ(after[0].id, records[2].id);

  // Out of order, with a gap, with an id already gone and one twice.
  std::vector<int64_t> acknowledged = {records[3].id, records[0].id, records[1].id, records[1].id, records[4].id + 1000};
  queue.Remove(acknowledged);
  // Three distinct ids match, those of records 0, 1 and 3, so 5 - 3 = 2 are left. The repeated id
  // and the unknown one change nothing.
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(Bodies(queue), (std::vector<std::string>{"body 2", "body 4"}));
}

TEST_F(QueueFile, PastTheBoundTheOldestAreDroppedAndCounted) {
  RecordQueue queue(Path(), 5, "test");
  queue.Append(Batch(0, 4));
  // Append returns how many records it pushed out: 4 + 3 = 7 is two over the bound of 5, so 0 and
  // 1 go.
  EXPECT_EQ(queue.Append(Batch(4, 3)), 2u);
  EXPECT_EQ(queue.Size(), 5u);
  EXPECT_EQ(queue.Dropped(), 2u);
  EXPECT_EQ(Bodies(queue), (std::vector<std::string>{"body 2", "body 3", "body 4", "body 5", "body 6"}));
  // A batch bigger than the bound keeps its newest records.
  EXPECT_EQ(queue.Append(Batch(7, 8)), 8u);
  // 5 held + 8 new - 5 kept = 8 dropped: the five old ones and 7, 8 and 9 of the batch itself.
  EXPECT_EQ(Bodies(queue), (std::vector<std::string>{"body 10", "body 11", "body 12", "body 13", "body 14"}));
  // The counter runs over the queue's life: 2 + 8.
  EXPECT_EQ(queue.Dropped(), 10u);
}

TEST_F(QueueFile, WhatWasQueuedIsThereAfterReopeningAndIdsKeepRising) {
  int64_t lastId;
  {
    RecordQueue queue(Path(), 100, "test");
    queue.Append(Batch(0, 3));
    auto records = queue.Next(0, 10);
    lastId = records.back().id;
    // Removing the highest id is the hard case: a plain SQLite rowid is the largest present plus
    // one, which would hand this id out again.
    queue.Remove(std::vector<int64_t>{records.back().id});
  }
  RecordQueue queue(Path(), 100, "test");
  EXPECT_EQ(queue.Size(), 2u);
  queue.Append(Batch(3, 1));
  auto records = queue.Next(0, 10);
  ASSERT_EQ(records.size(), 3u);
  // A removed id is never given again, so an acknowledgement that comes
  // late cannot remove a newer record.
  EXPECT_GT(records.back().id, lastId);
  EXPECT_EQ(records.back().body, "body 3");
}

TEST_F(QueueFile, BinaryBodiesAndEmptyTopicsSurvive) {
  RecordQueue queue(Path(), 100, "test");
  // The explicit length keeps the bytes after the NUL, and 0xFF never occurs in valid UTF-8, so a
  // body handled as text would show.
  std::string body("a\0b\xff", 4);
  queue.Append(std::vector<OutgoingRecord>{{"", body}});
  auto records = queue.Next(0, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].topic, "");
  EXPECT_EQ(records[0].body, body);
}

TEST_F(QueueFile, ItIsInWalModeAndAnotherReaderSeesCommittedBatches) {
  RecordQueue queue(Path(), 100, "test");
  queue.Append(Batch(0, 2));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  // The text belongs to the statement, so it is compared before sqlite3_finalize releases it.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  sqlite3_finalize(statement);
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM record", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 2);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST_F(QueueFile, AFileThatIsNotAQueueIsRefusedByName) {
  struct Case {
    const char* what;
    std::string contents;
  };
  const Case cases[] = {
      {"not a database", "just some text\n"},
  };
  for (const Case& c : cases) {
    { std::ofstream(Path()) << c.contents; }
    try {
      RecordQueue queue(Path(), 100, "test");
      ADD_FAILURE() << c.what << ": opened";
    } catch (const QueueError& error) {
      // The message has to contain the path of the refused file.
      EXPECT_NE(std::string(error.what()).find(Path()), std::string::npos) << error.what();
    }
  }
  // A directory that does not exist.
  EXPECT_THROW(RecordQueue((dir_ / "no" / "such" / "q.sqlite").string(), 100, "test"), QueueError);
  // A fresh path, since the text file at Path() would be refused whatever the bound. Here only the
  // bound of 0 can be the reason.
  EXPECT_THROW(RecordQueue(Path() + ".new", 0, "test"), QueueError);
}

TEST_F(QueueFile, AnotherFormatsQueueIsRefused) {
  { RecordQueue queue(Path(), 100, "mqtt"); }
  try {
    RecordQueue queue(Path(), 100, "influx line protocol");
    ADD_FAILURE() << "opened an mqtt queue for influx";
  } catch (const QueueError& error) {
    EXPECT_NE(std::string(error.what()).find("holds mqtt records"), std::string::npos) << error.what();
  }
  // The refusal must leave the file usable for its own format; a throw here fails the test.
  RecordQueue again(Path(), 100, "mqtt");
}

TEST_F(QueueFile, TheWriteAheadLogStaysBoundedWhileRecordsComeAndGo) {
  RecordQueue queue(Path(), 1000, "test");
  // Each cycle is a scan's commit and an acknowledgement's commit: without
  // the delivery side's checkpoints the log would hold every one of them.
  for (int cycle = 0; cycle < 3000; ++cycle) {
    queue.Append(Batch(cycle, 2));
    std::vector<int64_t> ids;
    for (const auto& record : queue.Next(0, 10)) ids.push_back(record.id);
    queue.Remove(ids);
    queue.Checkpoint();
  }
  EXPECT_EQ(queue.Size(), 0u);
  // Measured while the queue is open, because SQLite normally deletes the log when the last
  // connection closes.
  auto wal = std::filesystem::file_size(Path() + "-wal");
  // The ceiling is 6 MiB after 3000 cycles. It is not zero, since a checkpoint may let SQLite
  // reuse the log from its start without shrinking the file.
  EXPECT_LT(wal, 6u << 20) << "the log grew to " << wal << " bytes";
}

}  // namespace
