#include "engine/db/commit_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tarnivel::commit_channel_test {
namespace {

SharedCommit value(std::uint64_t tx) {
  auto c = std::make_shared<CommittedTransaction>();
  c->header.tx = tx;
  return c;
}

std::uint64_t tx_of(const Received& r) { return r.kind == Received::Kind::Value ? r.value->header.tx : 0; }

TEST(CommitChannel, ReceiversGetWhatWasPublishedAfterTheySubscribed) {
  CommitChannel channel;
  channel.publish(value(1));  // nobody listens: dropped
  auto first = channel.subscribe();
  channel.publish(value(2));
  auto second = channel.subscribe();
  channel.publish(value(3));
  EXPECT_EQ(tx_of(first.try_receive()), 2u);
  EXPECT_EQ(tx_of(first.try_receive()), 3u);
  EXPECT_EQ(first.try_receive().kind, Received::Kind::Empty);
  EXPECT_EQ(tx_of(second.try_receive()), 3u);
  EXPECT_EQ(second.try_receive().kind, Received::Kind::Empty);
  EXPECT_EQ(channel.receiver_count(), 2u);
}

TEST(CommitChannel, ReceiverThatFellBehindIsToldHowManyItMissed) {
  CommitChannel channel(4);
  auto slow = channel.subscribe();
  for (std::uint64_t tx = 1; tx <= 10; ++tx) channel.publish(value(tx));
  Received lagged = slow.try_receive();
  ASSERT_EQ(lagged.kind, Received::Kind::Lagged);
  EXPECT_EQ(lagged.missed, 6u);
  for (std::uint64_t tx = 7; tx <= 10; ++tx) EXPECT_EQ(tx_of(slow.try_receive()), tx);
  EXPECT_EQ(slow.try_receive().kind, Received::Kind::Empty);
}

TEST(CommitChannel, HoldsTheDefaultRoomOf1024) {
  CommitChannel channel;
  auto r = channel.subscribe();
  for (std::uint64_t tx = 1; tx <= 1024; ++tx) channel.publish(value(tx));
  EXPECT_EQ(tx_of(r.try_receive()), 1u);
  channel.publish(value(1025));
  channel.publish(value(1026));
  Received lagged = r.try_receive();
  ASSERT_EQ(lagged.kind, Received::Kind::Lagged);
  EXPECT_EQ(lagged.missed, 1u);
  EXPECT_EQ(tx_of(r.try_receive()), 3u);
}

TEST(CommitChannel, ClosedWhenTheEngineGoesAfterTheKeptValues) {
  auto channel = std::make_unique<CommitChannel>();
  auto r = channel->subscribe();
  channel->publish(value(1));
  channel.reset();
  EXPECT_EQ(tx_of(r.try_receive()), 1u);
  EXPECT_EQ(r.try_receive().kind, Received::Kind::Closed);
  EXPECT_EQ(r.receive_for(std::chrono::milliseconds(1)).kind, Received::Kind::Closed);
}

TEST(CommitChannel, CaughtUpIsWhetherTryReceiveWouldFindNothing) {
  auto channel = std::make_unique<CommitChannel>(2);
  auto r = channel->subscribe();
  EXPECT_TRUE(r.caught_up());
  channel->publish(value(1));
  EXPECT_FALSE(r.caught_up());
  EXPECT_EQ(tx_of(r.try_receive()), 1u);
  EXPECT_TRUE(r.caught_up());
  for (std::uint64_t tx = 2; tx <= 5; ++tx) channel->publish(value(tx));  // past the ring's room
  EXPECT_FALSE(r.caught_up());
  EXPECT_EQ(r.try_receive().kind, Received::Kind::Lagged);
  EXPECT_FALSE(r.caught_up());
  EXPECT_EQ(tx_of(r.try_receive()), 4u);
  EXPECT_EQ(tx_of(r.try_receive()), 5u);
  EXPECT_TRUE(r.caught_up());
  // A receiver that subscribes late starts caught up; a closed channel never is.
  auto late = channel->subscribe();
  EXPECT_TRUE(late.caught_up());
  channel.reset();
  EXPECT_FALSE(r.caught_up());
  EXPECT_EQ(r.try_receive().kind, Received::Kind::Closed);
  EXPECT_FALSE(late.caught_up());
}

TEST(CommitChannel, WaitingReceiverWakesOnPublishAndNotifierIsCalled) {
  CommitChannel channel;
  auto r = channel.subscribe();
  std::atomic<int> notified{0};
  r.on_publish([&] { ++notified; });
  EXPECT_EQ(r.receive_for(std::chrono::milliseconds(10)).kind, Received::Kind::Empty);
  std::thread publisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    channel.publish(value(5));
  });
  EXPECT_EQ(tx_of(r.receive_for(std::chrono::seconds(10))), 5u);
  publisher.join();
  EXPECT_EQ(notified.load(), 1);
  r.on_publish({});
  channel.publish(value(6));
  EXPECT_EQ(notified.load(), 1);
}

// A made value is made only when some receiver keeps it, and then once for all of them.
TEST(CommitChannel, AMadeValueIsMadeOnlyForReceivers) {
  CommitChannel channel;
  int made = 0;
  auto make = [&made](std::uint64_t tx) {
    return [&made, tx] {
      ++made;
      return value(tx);
    };
  };
  channel.publish_made(make(1));
  EXPECT_EQ(made, 0);
  auto first = channel.subscribe();
  auto second = channel.subscribe();
  channel.publish_made(make(2));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(tx_of(first.try_receive()), 2u);
  EXPECT_EQ(tx_of(second.try_receive()), 2u);
}

// Publishes tx through the channel and answers a weak handle on it: expired once the
// channel and every receiver have let go of it.
std::weak_ptr<const CommittedTransaction> publish_watched(CommitChannel& channel, std::uint64_t tx) {
  SharedCommit v = value(tx);
  std::weak_ptr<const CommittedTransaction> watched = v;
  channel.publish(std::move(v));
  return watched;
}

// The transactions of the published ones still held, by tx, first to last.
std::vector<std::uint64_t> held(const std::vector<std::weak_ptr<const CommittedTransaction>>& watched) {
  std::vector<std::uint64_t> txs;
  for (const auto& w : watched)
    if (auto v = w.lock()) txs.push_back(v->header.tx);
  return txs;
}

// A caught-up receiver holds nothing: a value stays only while some receiver that was
// there when it was published has yet to take it.
TEST(CommitChannel, ValuesAreLetGoOnceEveryReceiverTookThemOrLeft) {
  CommitChannel channel;
  std::vector<std::weak_ptr<const CommittedTransaction>> watched;
  auto first = channel.subscribe();
  watched.push_back(publish_watched(channel, 1));
  auto second = channel.subscribe();
  for (std::uint64_t tx = 2; tx <= 4; ++tx) watched.push_back(publish_watched(channel, tx));
  auto third = std::make_optional(channel.subscribe());
  watched.push_back(publish_watched(channel, 5));

  for (std::uint64_t tx = 1; tx <= 5; ++tx) EXPECT_EQ(tx_of(first.try_receive()), tx);
  EXPECT_EQ(held(watched), (std::vector<std::uint64_t>{2, 3, 4, 5}));  // 1 was first's alone
  EXPECT_EQ(tx_of(second.try_receive()), 2u);
  EXPECT_EQ(held(watched), (std::vector<std::uint64_t>{3, 4, 5}));
  third.reset();  // leaves without taking 5
  EXPECT_EQ(held(watched), (std::vector<std::uint64_t>{3, 4, 5}));  // second has yet to take them
  for (std::uint64_t tx = 3; tx <= 5; ++tx) EXPECT_EQ(tx_of(second.try_receive()), tx);
  EXPECT_EQ(held(watched), std::vector<std::uint64_t>{});

  // Left untaken by the only receivers there are: let go as they leave.
  watched.clear();
  for (std::uint64_t tx = 6; tx <= 8; ++tx) watched.push_back(publish_watched(channel, tx));
  EXPECT_EQ(tx_of(first.try_receive()), 6u);
  EXPECT_EQ(tx_of(first.try_receive()), 7u);
  EXPECT_EQ(tx_of(second.try_receive()), 6u);
  EXPECT_EQ(held(watched), (std::vector<std::uint64_t>{7, 8}));
  { auto gone = std::move(second); }
  EXPECT_EQ(held(watched), std::vector<std::uint64_t>{8});
  first = channel.subscribe();  // the old receiver leaves as it is replaced
  EXPECT_EQ(held(watched), std::vector<std::uint64_t>{});
  EXPECT_EQ(channel.receiver_count(), 1u);
}

// A receiver that keeps up frees what it took while one that lags keeps only the last
// values of the ring's room, and is still told how many it lost.
TEST(CommitChannel, AReceiverThatKeepsUpDoesNotHoldWhatALaggingOneLost) {
  CommitChannel channel(4);
  auto fast = channel.subscribe();
  auto slow = channel.subscribe();
  std::vector<std::weak_ptr<const CommittedTransaction>> watched;
  for (std::uint64_t tx = 1; tx <= 10; ++tx) {
    watched.push_back(publish_watched(channel, tx));
    EXPECT_EQ(tx_of(fast.try_receive()), tx);
  }
  EXPECT_TRUE(fast.caught_up());
  EXPECT_EQ(held(watched), (std::vector<std::uint64_t>{7, 8, 9, 10}));
  Received lagged = slow.try_receive();
  ASSERT_EQ(lagged.kind, Received::Kind::Lagged);
  EXPECT_EQ(lagged.missed, 6u);
  for (std::uint64_t tx = 7; tx <= 10; ++tx) EXPECT_EQ(tx_of(slow.try_receive()), tx);
  EXPECT_EQ(slow.try_receive().kind, Received::Kind::Empty);
  EXPECT_EQ(held(watched), std::vector<std::uint64_t>{});

  // A lagging receiver that leaves frees what it would have read after its loss.
  for (std::uint64_t tx = 11; tx <= 16; ++tx) {
    watched.push_back(publish_watched(channel, tx));
    EXPECT_EQ(tx_of(fast.try_receive()), tx);
  }
  EXPECT_EQ(held(watched), (std::vector<std::uint64_t>{13, 14, 15, 16}));
  { auto gone = std::move(slow); }
  EXPECT_EQ(held(watched), std::vector<std::uint64_t>{});
  EXPECT_EQ(fast.try_receive().kind, Received::Kind::Empty);
}

TEST(CommitChannel, LeavingReceiversAreCounted) {
  CommitChannel channel;
  {
    auto r = channel.subscribe();
    auto moved = std::move(r);
    EXPECT_EQ(channel.receiver_count(), 1u);
  }
  EXPECT_EQ(channel.receiver_count(), 0u);
}

}  // namespace
}  // namespace tarnivel
