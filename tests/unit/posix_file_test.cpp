// The shared file primitives: a descriptor's close keeps errno, a path that
// names anything but a regular file is refused without blocking, a file over
// its limit is refused, and a read cut short by a signal is carried on.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "linux/posix_file.h"

namespace {

// A folder of its own under the system's temporary folder, removed after.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp");
    pattern += "/posix-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "mkdtemp: " << errno;
    folder_ = pattern;
  }
  void TearDown() override {
    for (const std::string& made : made_) unlink(made.c_str());
    rmdir(folder_.c_str());
  }
  std::string file(const std::string& name, const std::string& contents) {
    const std::string path = named(name);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string named(const std::string& name) {
    made_.push_back(folder_ + "/" + name);
    return made_.back();
  }
  std::string folder_;
  std::vector<std::string> made_;
};

using PosixFile = Scratch;

// Both ends of a new pipe, each closed by its owner; none when no pipe can be made.
struct Pipe {
  posix_file::Descriptor read, write;
};
Pipe newPipe() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  return {posix_file::Descriptor(fds[0]), posix_file::Descriptor(fds[1])};
}

TEST_F(PosixFile, ClosingKeepsErrnoAndReallyCloses) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  {
    posix_file::Descriptor owned(fds[0]);
    EXPECT_TRUE(owned);
    errno = ENOENT;  // the failure a caller is about to report
  }
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(PosixFile, MovingHandsOverTheDescriptorOnce) {
  Pipe ends = newPipe();
  ASSERT_TRUE(ends.read && ends.write);
  const int fd = ends.read.get();
  posix_file::Descriptor second(std::move(ends.read));
  EXPECT_FALSE(ends.read);
  EXPECT_EQ(second.get(), fd);
  posix_file::Descriptor third;
  third = std::move(second);
  EXPECT_FALSE(second);
  EXPECT_EQ(third.get(), fd);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);  // still open: held by `third` alone
  third = posix_file::Descriptor();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // and closed once `third` lets go
}

void wakeUp(int) {}

// Whatever the path names, openRegular answers at once: a FIFO with no writer
// would hold a blocking open forever. An alarm (no restart) turns such a hang
// into a failed open, so the test fails instead of waiting; it is only a guard
// and never fires when the open does not block.
TEST_F(PosixFile, OnlyARegularFileIsOpened) {
  struct sigaction action {};
  action.sa_handler = wakeUp;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  alarm(30);

  const std::string fifo = named("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string regular = file("regular", "text");

  struct Case {
    std::string path;
    int error;  // 0: opened
  };
  const Case cases[] = {
      {regular, 0},
      {fifo, EINVAL},
      {folder_, EISDIR},
      {"/dev/null", EINVAL},
      {folder_ + "/absent", ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    const posix_file::Descriptor fd = posix_file::openRegular(c.path.c_str());
    EXPECT_EQ(static_cast<bool>(fd), c.error == 0) << c.path;
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << c.path;
    }
  }

  std::string out = "stale";
  EXPECT_FALSE(posix_file::readFile(fifo.c_str(), 1024, out));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(out, "");

  alarm(0);
  sigaction(SIGALRM, &previous, nullptr);
}

TEST_F(PosixFile, ExtraFlagsApply) {
  const std::string target = file("target", "text");
  const std::string link = named("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string out;
  EXPECT_TRUE(posix_file::readFile(link.c_str(), 16, out));
  EXPECT_EQ(out, "text");
  EXPECT_FALSE(posix_file::readFile(link.c_str(), 16, out, O_NOFOLLOW));
  EXPECT_EQ(errno, ELOOP);

  // Relative to an open folder.
  const posix_file::Descriptor folder(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(posix_file::readFile("target", 16, out, O_NOFOLLOW, folder.get()));
  EXPECT_EQ(out, "text");
}

TEST_F(PosixFile, TheLimitIsInclusive) {
  const std::string contents(40000, 'x');  // more than one read's chunk
  const std::string path = file("sized", contents);
  std::string out;
  EXPECT_TRUE(posix_file::readFile(path.c_str(), contents.size(), out));
  EXPECT_EQ(out, contents);
  EXPECT_FALSE(posix_file::readFile(path.c_str(), contents.size() - 1, out));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(out, "");
}

// A file that reports no size (as /proc's do) is read to its end, and still
// stopped at the limit by what the reads bring.
TEST_F(PosixFile, ASizelessFileIsReadToItsEndAndLimited) {
  std::string out;
  ASSERT_TRUE(posix_file::readFile("/proc/self/status", 1 << 20, out));
  EXPECT_NE(out.find("Pid:"), std::string::npos);
  const std::size_t whole = out.size();
  ASSERT_GT(whole, 1u);
  EXPECT_FALSE(posix_file::readFile("/proc/self/status", whole / 2, out));
  EXPECT_EQ(errno, EFBIG);
}

TEST_F(PosixFile, ReadAllOverAPipeStopsAtTheLimit) {
  Pipe ends = newPipe();
  ASSERT_TRUE(ends.read && ends.write);
  posix_file::Descriptor read = std::move(ends.read);
  ASSERT_EQ(::write(ends.write.get(), "0123456789", 10), 10);
  ends.write.reset();
  std::string out = "kept:";
  EXPECT_FALSE(posix_file::readAll(read.get(), 9, out));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(out, "kept:0123456789");  // appended, and what came is left in place
}

std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1); }

// The state letter of thread `tid` of this process: 'S' while it waits in a
// system call.
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// A signal whose handler does not ask for restarted calls cuts a blocked read
// short with EINTR; readAll reads on, so the whole stream arrives.
TEST_F(PosixFile, AReadCutShortBySignalIsRetried) {
  struct sigaction action {};
  action.sa_handler = countInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  Pipe ends = newPipe();
  ASSERT_TRUE(ends.read && ends.write);
  posix_file::Descriptor read = std::move(ends.read);
  posix_file::Descriptor write = std::move(ends.write);
  interruptions = 0;

  std::atomic<pid_t> readerTid{0};
  std::atomic<bool> finished{false};
  bool ok = false;
  int error = 0;
  std::string out;
  std::thread reader([&] {
    readerTid = gettid();
    ok = posix_file::readAll(read.get(), 1024, out);
    error = errno;
    finished = true;
  });
  const pthread_t readerThread = reader.native_handle();
  while (readerTid.load() == 0) std::this_thread::yield();

  // Each signal is sent only while the reader sleeps in its read, so that
  // each one interrupts it. A reader that gives up on the first one ends
  // before the data is written.
  const int wanted = 3;
  while (interruptions.load() < wanted && !finished.load()) {
    if (threadState(readerTid) != 'S') {
      std::this_thread::yield();
      continue;
    }
    const int before = interruptions.load();
    pthread_kill(readerThread, SIGUSR1);
    while (interruptions.load() == before) std::this_thread::yield();
  }
  ASSERT_EQ(::write(write.get(), "after", 5), 5);
  write.reset();
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(ok) << "errno " << error;
  EXPECT_EQ(out, "after");
  EXPECT_GE(interruptions.load(), wanted);
}

}  // namespace
