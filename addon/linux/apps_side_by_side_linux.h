// Work shared out over a few threads for the span of one call: the pieces
// of a picture-app gathering that wait on the file system or the decoders
// and do not depend on one another.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace apps_linux {

// Runs work(0) to work(count - 1) on this thread and a few more, as many as
// the process may run at once (at most eight), each taking the next one left.
// Where a thread cannot be started, the others do its share; what the first
// failing piece of work threw is thrown here once every thread has stopped.
template <class Work>
inline void sideBySide(size_t count, Work work) {
  // Below a few pieces each, starting a thread costs more than it saves.
  constexpr size_t piecesPerThread = 4;
  constexpr size_t threadLimit = 8;
  size_t processors = 1;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = std::max(1, CPU_COUNT(&allowed));
  const size_t threads = std::min({processors, threadLimit, std::max<size_t>(1, count / piecesPerThread)});

  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex failureLock;
  std::exception_ptr failure;
  const auto run = [&]() noexcept {
    for (size_t piece = next++; piece < count && !stopped; piece = next++) {
      try {
        work(piece);
      } catch (...) {
        const std::lock_guard<std::mutex> guard(failureLock);
        if (!failure) failure = std::current_exception();
        stopped = true;
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(threads - 1);
    for (size_t thread = 1; thread < threads; ++thread) helpers.emplace_back(run);
  } catch (...) {
    // Memory for one more thread, or the thread itself, was refused: fewer
    // threads share the work.
  }
  run();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace apps_linux
