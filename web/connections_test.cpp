/*
 * Checks which connection an eviction picks and when it is spared. Evicting only posts the close
 * to the slot's strand, so closers run in settle(), and a test can act in between.
 */
#include "web/connections.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <thread>
#include <vector>

namespace web {
namespace {

// Connections that record being closed, all on one strand of a private io_context.
struct Fixture {
  boost::asio::io_context io;
  std::shared_ptr<ConnectionTable> table = ConnectionTable::make(3);
  std::vector<std::shared_ptr<ConnectionTable::Slot>> slots;
  std::vector<int> closed;

  // `slots` holds the owning pointer, which keeps the returned reference valid.
  ConnectionTable::Slot& open() {
    auto slot = table->open(boost::asio::make_strand(io));
    int n = static_cast<int>(slots.size());
    slot->set_closer([this, n] { closed.push_back(n); });
    slots.push_back(slot);
    return *slot;
  }
  void settle() {
    // run() leaves the context stopped when it is out of work; without the restart a later run()
    // would return at once.
    io.restart();
    io.run();
  }
};

TEST(ConnectionTable, EvictsTheLongestWaitingAndNeverAWorkingOne) {
  Fixture f;
  f.open().waiting();  // 0
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  f.open().working();  // 1: serving a request
  f.open().waiting();  // 2
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  f.open().waiting();  // 3
  // The capacity is 3: open() itself turns nothing away.
  EXPECT_EQ(f.table->size(), 4u);
  // A connection that waits again counts from its new wait.
  f.slots[0]->working();
  f.slots[0]->waiting();

  while (f.table->evict_longest_waiting()) f.settle();
  // Closed slots are still held here; the loop ends because a wait once chosen is not chosen
  // again.
  EXPECT_EQ(f.closed, (std::vector<int>{2, 3, 0}));
  EXPECT_FALSE(f.table->has_waiting());
}

TEST(ConnectionTable, AConnectionThatTookUpARequestAfterBeingChosenStays) {
  Fixture f;
  f.open().waiting();
  ASSERT_TRUE(f.table->evict_longest_waiting());
  f.slots[0]->working();  // before the strand ran the eviction
  f.settle();
  EXPECT_TRUE(f.closed.empty());
}

TEST(ConnectionTable, SlotsLeaveTheTableWithTheirLastHolder) {
  Fixture f;
  f.open().waiting();
  f.open().waiting();
  // The table keeps plain pointers, so this destroys the slot and removes its entry.
  f.slots[0].reset();
  EXPECT_EQ(f.table->size(), 1u);
  ASSERT_TRUE(f.table->evict_longest_waiting());
  f.settle();
  EXPECT_EQ(f.closed, (std::vector<int>{1}));
  f.slots.clear();
  EXPECT_EQ(f.table->size(), 0u);
  EXPECT_FALSE(f.table->evict_longest_waiting());
}

}  // namespace
}  // namespace web
