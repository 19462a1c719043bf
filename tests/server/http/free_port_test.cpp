#include "server/http/free_port.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>
#include <vector>

namespace tarnivel::test_ports {
namespace {

// Two test processes that pick ports at the same time never get the same one, even when
// their random picks run alike (a forked child draws the very numbers its parent drew)
// and no server has bound either yet. A port is reserved for the life of the process that
// picked it, so the child lives until the parent has picked all of its own: on a busy
// machine the child may be through before the parent starts, and its ports are then free
// again once it has gone.
TEST(FreePort, TwoProcessesPickingAtOnceNeverShareAPort) {
  constexpr int kPorts = 40;
  // Drawn before the fork, so that both processes go on from one generator's state.
  std::set<std::uint16_t> mine{free_port()};
  int pipe_fds[2], done_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::pipe(done_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::close(done_fds[1]);
    for (int i = 0; i < kPorts; ++i) {
      const std::uint16_t port = free_port();
      if (::write(pipe_fds[1], &port, sizeof port) != sizeof port) ::_exit(2);
    }
    ::close(pipe_fds[1]);
    char done = 0;
    if (::read(done_fds[0], &done, 1) < 0) ::_exit(3);  // the parent has picked its ports (or gone)
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ::close(done_fds[0]);
  for (int i = 1; i < kPorts; ++i) mine.insert(free_port());
  ::close(done_fds[1]);  // the child may go now
  std::vector<std::uint16_t> theirs;
  std::uint16_t port = 0;
  while (::read(pipe_fds[0], &port, sizeof port) == sizeof port) theirs.push_back(port);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(mine.size(), static_cast<std::size_t>(kPorts));
  EXPECT_FALSE(mine.contains(0));
  ASSERT_EQ(theirs.size(), static_cast<std::size_t>(kPorts));
  for (std::uint16_t p : theirs) {
    EXPECT_NE(p, 0);
    EXPECT_FALSE(mine.contains(p)) << "port " << p << " was handed to both processes";
  }
}

}  // namespace
}  // namespace tarnivel::test_ports
