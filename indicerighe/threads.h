// The threads of the index: how many CPUs the process may keep busy (its
// affinity mask, a cgroup's CPU quota), the team of workers that run one task
// after another, the stop that a failure on any of them sets, and the event
// count on which a thread with nothing to do sleeps.
#ifndef INDICERIGHE_THREADS_H
#define INDICERIGHE_THREADS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace indicerighe {

/// The bytes of a small file of the system, such as /proc/self/cgroup (up to
/// a megabyte: /proc/self/mountinfo has a line per mount); empty when it
/// cannot be read.
std::string readSystemFile(const std::string &path);

/// The CPUs that a cgroup's CPU quota allows the process, rounded up: the
/// smallest quota over its cgroup and those above it, in either version of
/// the interface, or 0 when none is set. `cgroups` is what /proc/self/cgroup
/// holds, `mountinfo` what /proc/self/mountinfo holds.
std::size_t cpusAllowedByQuota(const std::string &cgroups, const std::string &mountinfo);

/// How many CPUs the process may run on: those of its affinity mask (the
/// machine's count, which std::thread::hardware_concurrency gives, is wrong
/// under taskset or a container's cpuset), and no more than a CPU quota
/// lets it keep busy.
std::size_t usableCpus();

/// The first exception that any of several threads let out, kept for the
/// thread that waits for them all. Used under its owner's lock.
class FirstFailure {
public:
  /// From a catch block: keeps the exception being handled, unless one is
  /// kept already.
  void keep() {
    if (!failure_)
      failure_ = std::current_exception();
  }

  /// Throws the exception kept, if any, and forgets it.
  void rethrow() {
    if (failure_)
      std::rethrow_exception(std::exchange(failure_, nullptr));
  }

private:
  std::exception_ptr failure_;
};

/// What a task on the team shares with the calling thread and the other
/// workers, and that a failure on any of them must stop: `fail`, from the
/// catch block of the thread that failed, keeps the exception and wakes
/// every thread that waits in it, so that each returns.
class Stoppable {
public:
  virtual void fail() = 0;

protected:
  ~Stoppable() = default;
};

/// The stop of work that several threads share, and the failure that
/// requested it: the first on any of their threads. Used under the lock of
/// the work it stops, which every thread that waits in it holds while it
/// looks at the stop; the work's `fail` requests it and then wakes them, and
/// once every thread has returned the caller throws the failure again.
class StopState {
public:
  /// From a catch block: keeps the exception being handled, unless one is
  /// kept already, and requests the stop.
  void requestStopOnFailure() {
    failure_.keep();
    stopRequested_ = true;
  }

  bool stopRequested() const { return stopRequested_; }

  /// Throws what stopped the work, if anything did.
  void rethrowFailure() { failure_.rethrow(); }

private:
  FirstFailure failure_;
  bool stopRequested_ = false;
};

/// Worker threads that run one task after another, each task on all of them
/// at once: `start` hands it over, `wait` waits until every one has
/// returned from it. The threads wait between tasks and end with the team.
class WorkerTeam {
public:
  /// A worker's stack: its deepest calls are a sort's and a renderer's, a
  /// few kilobytes of frames. The system's default, 8 MiB each, was most of
  /// the address space that a run on many CPUs took beyond one CPU's.
  static constexpr std::size_t stackBytes = std::size_t{256} << 10;

  /// Starts `wanted` threads, or as many as the system lets it start: a
  /// thread, its stack or its record that memory cannot hold means a team
  /// the smaller, not a failed run.
  explicit WorkerTeam(std::size_t wanted);
  WorkerTeam(const WorkerTeam &) = delete;
  WorkerTeam &operator=(const WorkerTeam &) = delete;
  ~WorkerTeam();

  std::size_t size() const { return threads_.size(); }

  /// Every thread runs `task(i)`, i its number from 0; returns at once. A
  /// task that lets an exception out has `shared.fail()` called, if given,
  /// before the thread counts itself done.
  void start(std::function<void(std::size_t)> task, Stoppable *shared = nullptr);

  /// Waits until every thread has returned from the task; then throws what
  /// the first one that failed threw.
  void wait();

private:
  void run(std::size_t i);

  std::mutex mutex_;
  std::condition_variable taskPosted_;
  std::condition_variable taskDone_;
  std::function<void(std::size_t)> task_;
  Stoppable *shared_ = nullptr;
  std::uint64_t round_ = 0;
  std::size_t running_ = 0;
  bool closing_ = false;
  FirstFailure failure_;
  std::vector<std::thread> threads_; // last, so that the others are there when they start
};

/// An event count for one sleeper: where a thread sleeps when it finds
/// nothing to do, and where whoever makes work for it wakes it. The sleeper
/// says that it waits (`prepareWait`) and then looks for work once more;
/// whoever makes work makes it seen and then looks whether the thread waits
/// (`notify`). Both do so by sequentially consistent operations, so one of
/// the two sees the other and no wake is lost; and while nobody waits,
/// making work costs a load: no lock, no system call.
class EventCount {
public:
  using Key = std::uint32_t;

  /// Says that the thread is about to wait; the key goes to `wait`.
  Key prepareWait() {
    const Key key = epoch_.load();
    waiting_.store(true);
    return key;
  }

  /// After `prepareWait`, when the work was there after all.
  void cancelWait() { waiting_.store(false); }

  /// After `prepareWait`: sleeps until notified since `key` was taken.
  void wait(Key key) {
    epoch_.wait(key);
    waiting_.store(false);
  }

  /// Sleeps until notified, unless `ready()`, which must read what the
  /// notifiers write by sequentially consistent loads, holds once the wait
  /// is known.
  template <typename Ready> void await(Ready ready) {
    const Key key = prepareWait();
    if (ready())
      cancelWait();
    else
      wait(key);
  }

  /// Wakes the thread if it waits, or is about to, once the work for it is
  /// seen; true if it did. Two notifiers never both wake the same wait.
  bool notify() {
    if (!waiting_.load() || !waiting_.exchange(false))
      return false;
    epoch_.fetch_add(1);
    epoch_.notify_one();
    return true;
  }

private:
  std::atomic<Key> epoch_{0};
  std::atomic<bool> waiting_{false};
};

} // namespace indicerighe

#endif // INDICERIGHE_THREADS_H
