// indicerighe: indexes the words of a text file by the numbers of the lines
// they occur on, answers look-ups of single words read from standard input,
// and then prints the whole index in byte order of the words.
//
// The parts of the program, in reading order: the words, and the bytes that can
// be read past them; pages and blocks, the memory the index lives in
// (`PageRegion`, `BlockArena`); line lists, a word's line numbers as gaps of a
// few bytes, kept in its entry (`Voce`) or in a piece of a `LineListArena`;
// the table, a keyed hash map from a word to its entry (`WordTable`, whose
// entries an `EntryArena` holds), and the index cut into one table per
// worker (`Indice`), each table turned at the end into a `SortedPart`;
// reading and indexing (`WorkerTeam`, `Batch`, `IndexingPipeline`); the
// report (`ReportPipeline`); the look-ups; main.
//
// How the work is shared out. The process runs on as many threads as the
// CPUs it may use (its affinity mask, less whatever a cgroup's CPU quota
// forbids, and no more workers than megabytes in the file): the calling
// thread and one worker per CPU. With one CPU, or when no worker can be
// started, the calling thread does everything itself, each word going
// straight from its line to the table; the output is the same bytes either
// way.
//  - Reading. The calling thread alone reads the file, with one FileScanner
//    in lines mode, and copies the lines in order, in the runs that the
//    scanner holds at once, into batches of about 128 KiB (`Batch`), with
//    stores that bypass the caches where the machine has them.
//  - Splitting. A worker with nothing to enter takes the oldest batch not
//    yet split, counts and splits its lines into words, hashes each word
//    under the run's first key, and groups the words, a slice of them at a
//    time, by the part of the index that the hash's low bits name.
//  - Entering. The index is cut into one part per worker, a table each, so
//    that a word's entry belongs to one thread and no lock is taken per
//    word. Each worker enters the words of its own part from every batch,
//    batch after batch in file order, so a line list grows in ascending
//    order with repeats kept; each part adds up the batches' line counts
//    as it goes, which numbers their lines. Each part goes at its own
//    pace: a worker waits for no other part, only for the split of the
//    next batch its own part enters, and a batch goes back to the reader
//    once the last part has passed it. The hand-overs are counters in
//    atomics, which take no lock; a thread with nothing to do sleeps, and
//    whoever gives it work wakes it, which costs a system call only when it
//    does sleep. Reading has ended, and every worker is idle, before
//    "RICERCHE" is written; the look-ups then read the finished parts from
//    the calling thread.
//  - The report. Each worker sorts its own part; the sorted parts are cut
//    into many small ranges of words, of about the same size of report, by
//    splitters sampled from them, and the workers take the ranges in order,
//    no more than four each ahead of the writer, merge each one's words from
//    all parts, and render its lines, a long line in stretches that any
//    free worker takes. The calling thread hands the lines to standard
//    output, in order, one write request per line, from a table of
//    descriptors of its own.
//  - Failures. Memory refused on any thread (or a thread that the system
//    will not start, past the team's start) ends the run as it would on the
//    calling thread alone: what is written stays, then "memoria esaurita"
//    and status 2. A worker's task that lets an exception out has the team
//    call the stop of the pipeline that the task shares (`Stoppable`); the
//    calling thread calls it from its own catch. The stop is set under the
//    pipeline's lock and wakes every thread that may wait. The waits, and
//    what ends each once the work has stopped:
//     - the team's: the calling thread waits for every worker to return
//       from a task (`WorkerTeam::wait`), which each does since every wait
//       below ends, and then throws the first failure; the sort, sampling
//       and cutting tasks have no other wait. Between tasks, workers wait
//       for the next; after a failure the process ends without one.
//     - reading: the reading thread waits for the oldest place of the ring,
//       a worker for a batch to split or for the split of the batch that
//       its part enters next. Both sleep in a `Bed`; the stop is copied
//       into an atomic that each looks at before it sleeps, and wakes every
//       bed.
//     - the report: the writer waits for the next chunk of its range; a
//       renderer for a range to begin, for room for its lines, for room for
//       a long line, or for the stretches of a long line that it offered;
//       one with no range left, for stretches or the end of all ranges. Each
//       has the stop in its condition and is woken by it.
//    No thread reads another's frame after a failure: the one thing that a
//    frame shares is a long line's stretches (`StretchJob`), whose renderer
//    takes back those not taken and waits for those taken before it leaves
//    its frame, however it leaves it; the rest of what is shared lives in
//    the pipeline, which the calling thread keeps until every worker has
//    returned. A team that cannot start all its workers runs with those it
//    started.
// What bounds the memory. The index: per distinct word one entry (16 bytes
// and the word, rounded up to 8) and one 8-byte table cell at a load of 3/8
// to 3/4 (for the moment a table grows, the old one too); per occurrence the
// gap from the line number before it, in 1 to 9 bytes (most take one or
// two), in one piece per word once its gaps pass 8 bytes, moved to a piece
// a third or a half larger when full, the pieces left behind reused and
// their whole pages handed back. While reading, in flight: 3 * workers / 2 + 4
// batches, each its text and 16 bytes per word, and per worker 16 bytes per
// word of the slice it groups. While sorting: an address per word, in place
// of the table. While printing: lines rendered ahead of the writer, under
// 1 MiB for the range being written, 12 MiB shared evenly by the ranges
// after it, and 4 MiB of long lines of theirs, except that the range being
// written may always render one line whole, since one write request must
// hold it: a word on every line of a file of n lines makes a line of about
// 8 bytes per line of the file (n numbers of up to 7 digits or so, and
// their blanks), held once beside the index; and the regions of up to two
// long lines written, which wait to hold the next long lines, each no more
// than twice the size of the line it then holds. Per worker, beside its
// share of the batches: a stack of 256 KiB and half-used blocks of its part;
// all threads share one heap, so the address space of a run grows with the
// CPUs by little more than the memory it holds.
#include "console/console.h"
#include "indicerighe/line_list.h"
#include "indicerighe/memory.h"
#include "indicerighe/table.h"
#include "indicerighe/word_hash.h"
#include "indicerighe/words.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>    // open, for the cgroup's CPU quota
#include <malloc.h>   // mallopt
#include <pthread.h>  // pthread_setattr_default_np
#include <sched.h>    // sched_getaffinity, unshare
#include <sys/stat.h> // fstat
#include <unistd.h>   // read, close

#if defined(__SSE2__) && !defined(INDICERIGHE_PORTABLE_COPY)
#include <emmintrin.h> // SSE2, part of every x86-64 processor: stores that bypass the caches
#endif

// The engine's rooms, which this file is the top of.
using namespace indicerighe;

// --- Reading and indexing ----------------------------------------------------

/// The bytes of a small file of the system, such as /proc/self/cgroup (up to
/// a megabyte: /proc/self/mountinfo has a line per mount); empty when it
/// cannot be read.
static std::string readSystemFile(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  std::string text;
  char buffer[512];
  for (ssize_t got;
       text.size() < (std::size_t{1} << 20) && (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

/// The words of `text` between blanks.
static std::vector<std::string_view> fieldsOf(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start)
      fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

/// Whether `list`, words between commas, holds `word`.
static bool listHolds(std::string_view list, std::string_view word) {
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    if (list.substr(start, end - start) == word)
      return true;
    start = end + 1;
  }
  return false;
}

/// The quota of CPU time of a cgroup, in a version of the interface, and
/// where to look for it: the mount of the hierarchy that holds the cpu
/// controller, found in /proc/self/mountinfo, and the cgroup's path in it,
/// found in /proc/self/cgroup.
struct CgroupQuota {
  bool version1;
  std::string directory; // of the cgroup, in the mount; its parents up to the mount's
  std::size_t mountEnd;  // the end of the mount's own directory in `directory`
};

/// Where the quota of the process's cgroup is read in version 1 (the
/// hierarchy with the cpu controller) or 2 (the unified one), if mounted.
static bool findQuota(std::string_view cgroups, std::string_view mountinfo, bool version1,
                      CgroupQuota &found) {
  // The cgroup: "0::/path" in version 2, "3:cpu,cpuacct:/path" in version 1.
  std::string_view path;
  bool seen = false;
  for (std::size_t start = 0; start < cgroups.size() && !seen;) {
    const std::size_t end = std::min(cgroups.find('\n', start), cgroups.size());
    const std::string_view line = cgroups.substr(start, end - start);
    start = end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos)
      continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    if (version1 ? listHolds(controllers, "cpu")
                 : line.substr(0, first) == "0" && controllers.empty()) {
      path = line.substr(second + 1);
      seen = true;
    }
  }
  if (!seen)
    return false;
  // The mount: "id parent major:minor root point options ... - type source
  // super-options"; its root is the cgroup that its point shows.
  for (std::size_t start = 0; start < mountinfo.size();) {
    const std::size_t end = std::min(mountinfo.find('\n', start), mountinfo.size());
    const std::string_view line = mountinfo.substr(start, end - start);
    start = end + 1;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos)
      continue;
    const std::vector<std::string_view> mount = fieldsOf(line.substr(0, dash));
    const std::vector<std::string_view> filesystem = fieldsOf(line.substr(dash + 3));
    if (mount.size() < 5 || filesystem.size() < 3)
      continue;
    if (version1 ? filesystem[0] != "cgroup" || !listHolds(filesystem[2], "cpu")
                 : filesystem[0] != "cgroup2")
      continue;
    std::string_view inMount = path;
    const std::string_view root = mount[3];
    if (root != "/" && inMount.starts_with(root) &&
        (inMount.size() == root.size() || inMount[root.size()] == '/'))
      inMount.remove_prefix(root.size());
    if (inMount == "/")
      inMount = {};
    found = {version1, std::string(mount[4]), mount[4].size()};
    found.directory += inMount;
    return true;
  }
  return false;
}

/// The CPUs that a quota file, or a pair of them, allows, rounded up; 0 for
/// none.
static std::size_t cpusOfQuota(const CgroupQuota &quota, const std::string &directory) {
  unsigned long long runtime = 0;
  unsigned long long period = 0;
  if (quota.version1) {
    // cpu.cfs_quota_us is -1 when there is no quota.
    long long signedRuntime = 0;
    if (std::sscanf(readSystemFile(directory + "/cpu.cfs_quota_us").c_str(), "%lld",
                    &signedRuntime) != 1 ||
        signedRuntime <= 0 ||
        std::sscanf(readSystemFile(directory + "/cpu.cfs_period_us").c_str(), "%llu", &period) != 1)
      return 0;
    runtime = static_cast<unsigned long long>(signedRuntime);
  } else if (std::sscanf(readSystemFile(directory + "/cpu.max").c_str(), "%llu %llu", &runtime,
                         &period) != 2) {
    return 0; // "max 100000" sets no quota; "150000 100000" allows one and a half CPUs
  }
  if (runtime == 0 || period == 0)
    return 0;
  return static_cast<std::size_t>((runtime + period - 1) / period);
}

/// The CPUs that a cgroup's CPU quota allows the process, rounded up: the
/// smallest quota over its cgroup and those above it, in either version of
/// the interface, or 0 when none is set. `cgroups` is what /proc/self/cgroup
/// holds, `mountinfo` what /proc/self/mountinfo holds.
static std::size_t cpusAllowedByQuota(const std::string &cgroups, const std::string &mountinfo) {
  std::size_t smallest = 0;
  for (const bool version1 : {false, true}) {
    CgroupQuota quota;
    if (!findQuota(cgroups, mountinfo, version1, quota))
      continue;
    for (std::string directory = quota.directory;;) {
      if (const std::size_t cpus = cpusOfQuota(quota, directory); cpus > 0)
        smallest = smallest == 0 ? cpus : std::min(smallest, cpus);
      if (directory.size() <= quota.mountEnd)
        break;
      directory.resize(std::max(directory.find_last_of('/'), quota.mountEnd));
    }
  }
  return smallest;
}

/// How many CPUs the process may run on: those of its affinity mask (the
/// machine's count, which std::thread::hardware_concurrency gives, is wrong
/// under taskset or a container's cpuset), and no more than a CPU quota
/// lets it keep busy.
[[maybe_unused]] static std::size_t usableCpus() {
  std::size_t cpus = 1;
  for (std::size_t cpuSlots = 1024; cpuSlots <= 65536; cpuSlots *= 2) {
    cpu_set_t *const cpuSet = CPU_ALLOC(cpuSlots);
    if (cpuSet == nullptr)
      break;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpuSlots);
    const int status = ::sched_getaffinity(0, bytes, cpuSet);
    if (status == 0)
      cpus = static_cast<std::size_t>(CPU_COUNT_S(bytes, cpuSet));
    CPU_FREE(cpuSet);
    if (status == 0 || errno != EINVAL)
      break;
  }
  const std::size_t quota = cpusAllowedByQuota(readSystemFile("/proc/self/cgroup"),
                                               readSystemFile("/proc/self/mountinfo"));
  if (quota > 0)
    cpus = std::min(cpus, quota);
  return std::max<std::size_t>(cpus, 1);
}

/// The workers the run wants for the file `fd`: one per CPU it may use, none
/// beside the calling thread when that is one. No more than one for each
/// megabyte that a regular file holds when it is opened (a size it may not
/// keep, which matters only to the time): a smaller file is read sooner than
/// threads are started, and each worker takes its batches, buffers and
/// stack. Past 64, the one reading thread cannot keep more busy. A test build
/// sets the count, whatever the file.
static std::size_t workersWanted([[maybe_unused]] int fd) {
#ifdef INDICERIGHE_WORKERS
  static_assert(INDICERIGHE_WORKERS >= 1);
  const std::size_t workers = INDICERIGHE_WORKERS;
#else
  std::size_t workers = std::min<std::size_t>(usableCpus(), 64);
  if (struct stat file{}; ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
    workers = std::min(workers, static_cast<std::size_t>(file.st_size >> 20));
#endif
  return workers <= 1 ? 0 : workers;
}

namespace {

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
  explicit WorkerTeam(std::size_t wanted) {
    if (wanted == 0)
      return;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) == 0) {
      if (::pthread_attr_setstacksize(&attributes, stackBytes) == 0)
        static_cast<void>(::pthread_setattr_default_np(&attributes));
      ::pthread_attr_destroy(&attributes);
    }
    try {
      threads_.reserve(wanted);
      for (std::size_t i = 0; i < wanted; ++i)
        threads_.emplace_back([this, i] { run(i); });
    } catch (const std::bad_alloc &) {
    } catch (const std::system_error &) {
    }
  }
  WorkerTeam(const WorkerTeam &) = delete;
  WorkerTeam &operator=(const WorkerTeam &) = delete;
  ~WorkerTeam() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    taskPosted_.notify_all();
    for (std::thread &thread : threads_)
      thread.join();
  }

  std::size_t size() const { return threads_.size(); }

  /// Every thread runs `task(i)`, i its number from 0; returns at once. A
  /// task that lets an exception out has `shared.fail()` called, if given,
  /// before the thread counts itself done.
  void start(std::function<void(std::size_t)> task, Stoppable *shared = nullptr) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      task_ = std::move(task);
      shared_ = shared;
      ++round_;
      running_ = threads_.size();
    }
    taskPosted_.notify_all();
  }

  /// Waits until every thread has returned from the task; then throws what
  /// the first one that failed threw.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    taskDone_.wait(lock, [this] { return running_ == 0; });
    failure_.rethrow();
  }

private:
  void run(std::size_t i) {
    for (std::uint64_t seenRound = 0;;) {
      Stoppable *shared;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        taskPosted_.wait(lock, [&] { return closing_ || round_ != seenRound; });
        if (closing_)
          return;
        seenRound = round_;
        shared = shared_;
      }
      try {
        task_(i);
      } catch (...) {
        if (shared != nullptr)
          shared->fail();
        const std::lock_guard<std::mutex> lock(mutex_);
        failure_.keep();
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      if (--running_ == 0)
        taskDone_.notify_all();
    }
  }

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

/// What the two pipelines of threads below share: the lock over their
/// state, and the stop that the first failure on any of their threads sets,
/// which every thread checks under the lock. A worker's failure reaches
/// `fail` through the team; the calling thread calls it from its own catch
/// block; once every thread has returned, the caller calls
/// `rethrowFailure`.
class Pipeline : public Stoppable {
public:
  /// Throws what stopped the work, if anything did.
  void rethrowFailure() { failure_.rethrow(); }

  /// Keeps the exception being handled, unless one is kept already, marks
  /// the work stopped and has `wakeAll` wake every thread that may wait, all
  /// under the lock.
  void fail() final {
    const std::lock_guard<std::mutex> lock(mutex_);
    failure_.keep();
    stopped_ = true;
    wakeAll();
  }

protected:
  ~Pipeline() = default;
  /// Under the lock, once `stopped_` is set.
  virtual void wakeAll() = 0;

  std::mutex mutex_;
  bool stopped_ = false;

private:
  FirstFailure failure_;
};

/// A word of a batch, for its part of the index: its hash under the first
/// key, and where it lies, from the lowest bit: its offset in the batch's
/// text, its size, and its line as counted from the batch's first, 0 for
/// that one (a batch of empty lines holds as many lines as bytes).
struct Occurrence {
  static constexpr unsigned sizeShift = 18;
  static constexpr unsigned lineShift = sizeShift + 16;

  std::uint64_t hash;
  std::uint64_t place;

  Occurrence(std::uint64_t wordHash, std::size_t offset, std::size_t size, std::size_t line)
      : hash(wordHash), place(std::uint64_t{offset} | std::uint64_t{size} << sizeShift |
                              std::uint64_t{line} << lineShift) {}
  std::size_t offset() const { return place & ((std::uint64_t{1} << sizeShift) - 1); }
  std::size_t size() const { return (place >> sizeShift) & 0xFFFF; }
  std::size_t lineInBatch() const { return static_cast<std::size_t>(place >> lineShift); }
};
static_assert(sizeof(Occurrence) == 16);
static_assert(maxWordBytes <= 0xFFFF);

} // namespace

/// The bytes of lines that a batch takes, and so the most words it can hold:
/// a word is followed by white space or a line feed.
constexpr std::size_t batchBytes = 128 * 1024;
constexpr std::size_t batchTextCapacity = batchBytes + console::maxScanBytes + wordPadding;
constexpr std::size_t batchWordCapacity = (batchBytes + console::maxScanBytes) / 2 + 1;
static_assert(batchTextCapacity <= std::size_t{1} << Occurrence::sizeShift);

namespace {

/// The words of a batch, in pages mapped as they are needed, up to the most
/// there can be, and moved by the system, not copied, as they grow: the
/// heap of the thread that filled them might keep them, and room mapped for
/// the most at once, 1.5 MiB a batch and a worker, made the address space of
/// a run on many CPUs grow with them. Room for each line's words is asked
/// for before they are added.
class OccurrenceBuffer {
public:
  /// `least`: the words of the room first mapped, enough for most uses, so
  /// that the buffer seldom grows (a region moved by the system costs every
  /// CPU of the process a flush of its address translations).
  explicit OccurrenceBuffer(std::size_t least) : least_(least) {}
  Occurrence *data() const { return region_.as<Occurrence>(); }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  /// Room for `n` words in all.
  void reserve(std::size_t n) {
    if (n <= capacity_)
      return;
    const std::size_t capacity = std::min(std::max({n, 2 * capacity_, least_}), batchWordCapacity);
    const std::size_t bytes = roundUpToPages(capacity * sizeof(Occurrence));
    if (region_.size() == 0)
      region_ = PageRegion(bytes);
    else
      region_.resize(bytes);
    capacity_ = bytes / sizeof(Occurrence);
  }
  /// `n` words, room for which was asked for.
  void resize(std::size_t n) { size_ = n; }
  /// A word, room for which was asked for.
  void push_back(const Occurrence &occurrence) { data()[size_++] = occurrence; }
  const Occurrence *begin() const { return data(); }
  const Occurrence *end() const { return data() + size_; }

private:
  PageRegion region_;
  std::size_t least_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

/// Lines of the file, one after the other with a line feed after each (a
/// line never holds one), then `wordPadding` zeros; after splitting, their
/// words grouped by part, and how many lines they are, which tells those
/// who enter the batches in order where the next one starts.
struct Batch {
  PageRegion text{batchTextCapacity};
  std::size_t used = 0;
  std::size_t lineCount = 0;
  bool last = false; // no line comes after these
  // A batch of prose holds some 20,000 words; of one-letter words, 65,536.
  OccurrenceBuffer occurrences{batchWordCapacity / 4};
  // Where the words of each slice's parts start in `occurrences`, slice
  // after slice, part after part, and then their end.
  std::vector<std::uint32_t> partStarts;
};

/// Copies `n` bytes from `from` to `to`, where the machine can, with stores
/// that go straight to memory: when other threads split what the reading
/// thread copies, the batch it fills is still in their caches from its last
/// round of the ring, and ordinary stores must first take each cache line
/// back from them, which made the copy the slowest step of the reading
/// thread. The stores are weakly ordered: `publishStreamed` must come before
/// anyone else reads what they wrote.
static void copyStreamed(char *to, const char *from, std::size_t n) {
#if defined(__SSE2__) && !defined(INDICERIGHE_PORTABLE_COPY)
  constexpr std::size_t line = 64;
  const std::size_t head = std::min(n, (line - reinterpret_cast<std::uintptr_t>(to) % line) % line);
  std::memcpy(to, from, head);
  to += head;
  from += head;
  n -= head;
  // Whole cache lines only: a line stored to partly in each way would be
  // both in the cache and on its way to memory.
  for (; n >= line; n -= line, to += line, from += line)
    for (std::size_t i = 0; i < line; i += 16) {
      __m128i bytes;
      std::memcpy(&bytes, from + i, 16);
      // `to + i` is 16-byte aligned, as the store requires.
      _mm_stream_si128(static_cast<__m128i *>(static_cast<void *>(to + i)), bytes);
    }
#endif
  std::memcpy(to, from, n);
}

/// Makes what `copyStreamed` wrote visible before the stores after it.
static void publishStreamed() {
#if defined(__SSE2__) && !defined(INDICERIGHE_PORTABLE_COPY)
  _mm_sfence();
#endif
}

/// Fills batches from the file, in order, by one FileScanner in lines mode,
/// whose lines it takes in runs, as many as it holds at once: the reading
/// thread neither looks for line ends nor counts lines, which the splitters
/// do anyway. A line keeps a 0x0D before its line feed, white space to the
/// splitting as it would be anywhere in the line.
class BatchReader {
public:
  /// `forOthers`: other threads split the batches, each of which goes
  /// round a ring; otherwise the one batch is split at once by the reader.
  BatchReader(int fd, bool forOthers)
      : scanner_(fd, console::ScanMode::lines), forOthers_(forOthers) {}

  /// Up to the batch's size, or to the end of the scan, which marks the
  /// batch as the last.
  void fill(Batch &batch) {
    batch.used = 0;
    batch.last = false;
    char *const text = batch.text.as<char>();
    std::string_view lines;
    while (batch.used < batchBytes) {
      if (!scanner_.nextLines(lines)) {
        batch.last = true;
        break;
      }
      if (forOthers_)
        copyStreamed(text + batch.used, lines.data(), lines.size());
      else
        std::memcpy(text + batch.used, lines.data(), lines.size());
      batch.used += lines.size();
      if (lines.back() != '\n')
        text[batch.used++] = '\n'; // the last line, which the end of the file ended
    }
    std::memset(text + batch.used, 0, wordPadding);
    if (forOthers_)
      publishStreamed();
  }

private:
  console::FileScanner scanner_;
  bool forOthers_;
};

/// The words after which a splitter groups by part those of the lines it has
/// split, at the end of a line. A batch's words are grouped slice by slice,
/// not all at once, so the words waiting to be grouped stay in the cache
/// and take little room beside the batch's own.
constexpr std::size_t sliceWords = 4096;

/// What a worker keeps from one batch to the next while it splits them.
struct WorkerScratch {
  std::vector<std::string_view> parole;
  OccurrenceBuffer ungrouped{2 * sliceWords}; // words of the slice under way, in file order
  std::vector<std::uint32_t> nextInPart;
  std::vector<PendingWord> pendingWords;
};

} // namespace

/// Splits the lines of `batch` into words, in order, and calls
/// `visit(parole, lineInBatch)` with those of each line (counted from 0);
/// returns how many lines there are.
template <typename Visit>
static std::size_t forEachLine(const Batch &batch, std::vector<std::string_view> &parole,
                               Visit visit) {
  const char *const text = batch.text.as<char>();
  std::size_t lineInBatch = 0;
  for (std::size_t lineStart = 0; lineStart < batch.used; ++lineInBatch) {
    const auto *lineEnd =
        static_cast<const char *>(std::memchr(text + lineStart, '\n', batch.used - lineStart));
    const auto length = static_cast<std::size_t>(lineEnd - (text + lineStart));
    console::splitFields(std::string_view(text + lineStart, length), parole);
    visit(parole, lineInBatch);
    lineStart += length + 1;
  }
  return lineInBatch;
}

/// Splits the lines of `batch` into words, hashes them, and groups them by
/// part, a slice of words at a time, each part's in file order.
static void splitBatch(Batch &batch, const Indice &indice, WorkerScratch &scratch) {
  const char *const text = batch.text.as<char>();
  const std::size_t parts = indice.partCount();
  batch.occurrences.clear();
  batch.partStarts.clear();
  scratch.ungrouped.clear();
  scratch.nextInPart.resize(parts);
  OccurrenceBuffer &inFileOrder = parts == 1 ? batch.occurrences : scratch.ungrouped;
  const auto groupSlice = [&] {
    std::fill(scratch.nextInPart.begin(), scratch.nextInPart.end(), 0);
    for (const Occurrence &occurrence : scratch.ungrouped)
      ++scratch.nextInPart[indice.partOf(occurrence.hash)];
    auto start = static_cast<std::uint32_t>(batch.occurrences.size());
    for (std::uint32_t &next : scratch.nextInPart) {
      batch.partStarts.push_back(start);
      start += std::exchange(next, start);
    }
    batch.occurrences.reserve(start);
    batch.occurrences.resize(start);
    for (const Occurrence &occurrence : scratch.ungrouped)
      batch.occurrences.data()[scratch.nextInPart[indice.partOf(occurrence.hash)]++] = occurrence;
    scratch.ungrouped.clear();
  };
  batch.lineCount = forEachLine(
      batch, scratch.parole, [&](std::span<const std::string_view> parole, std::size_t line) {
        inFileOrder.reserve(inFileOrder.size() + parole.size());
        for (const std::string_view parola : parole)
          inFileOrder.push_back({indice.partHash(parola.data(), parola.size()),
                                 static_cast<std::size_t>(parola.data() - text), parola.size(),
                                 line});
        if (parts > 1 && inFileOrder.size() >= sliceWords)
          groupSlice();
      });
  if (parts == 1)
    batch.partStarts.push_back(0);
  else if (scratch.ungrouped.size() > 0)
    groupSlice();
  batch.partStarts.push_back(static_cast<std::uint32_t>(batch.occurrences.size()));
}

namespace {

/// Words on their way into one part's table, which takes them a group at a
/// time so that it can ask early for what each one needs. Their bytes must
/// stay until `flush`.
class WordGroup {
public:
  WordGroup(WordTable &table, std::vector<PendingWord> &group) : table_(table), group_(group) {
    group_.clear();
  }

  /// The `size` bytes at `data`, hashed under the first key as `hash`, on
  /// the line `numeroRiga`.
  void add(const char *data, std::size_t size, std::uint64_t hash, std::int64_t numeroRiga) {
    group_.push_back({makeLookupKey(data, size, hash), numeroRiga, nullptr});
    if (group_.size() == groupSize)
      flush();
  }

  /// Enters the words added since the last group was entered.
  void flush() {
    if (group_.empty())
      return;
    table_.enter(group_, 0);
    group_.clear();
  }

private:
  static constexpr std::size_t groupSize = 1024;
  WordTable &table_;
  std::vector<PendingWord> &group_;
};

} // namespace

/// Enters the words of `batch` that belong to the part `part`, slice after
/// slice, its first line numbered `lineBefore + 1`; then moves `lineBefore`
/// to its last line.
static void enterPart(const Batch &batch, std::size_t part, Indice &indice, WorkerScratch &scratch,
                      std::int64_t &lineBefore) {
  const char *const text = batch.text.as<char>();
  const std::int64_t firstLine = lineBefore + 1;
  lineBefore += static_cast<std::int64_t>(batch.lineCount);
  WordGroup group(indice.part(part), scratch.pendingWords);
  for (std::size_t s = part; s + 1 < batch.partStarts.size(); s += indice.partCount())
    for (const Occurrence &occurrence :
         std::span(batch.occurrences.data() + batch.partStarts[s],
                   batch.occurrences.data() + batch.partStarts[s + 1]))
      group.add(text + occurrence.offset(), occurrence.size(), occurrence.hash,
                firstLine + static_cast<std::int64_t>(occurrence.lineInBatch()));
  group.flush();
}

namespace {

/// Where a thread sleeps when it finds nothing to do, and where whoever
/// makes work for it wakes it. The sleeper says that it sleeps and then
/// looks for work once more; whoever makes work makes it seen and then looks
/// whether the thread sleeps. Both do so by sequentially consistent
/// operations, so one of the two sees the other and no wake is lost; and
/// while nobody sleeps, making work costs a load: no lock, no system call.
class Bed {
public:
  /// Sleeps until woken, unless `ready()`, which must read what the wakers
  /// write by sequentially consistent loads, holds once the sleep is known.
  template <typename Ready> void sleepUnless(Ready ready) {
    const std::uint32_t seen = wakes_.load();
    asleep_.store(true);
    if (!ready())
      wakes_.wait(seen);
    asleep_.store(false);
  }

  /// Wakes the thread if it sleeps, or is about to, once the work for it is
  /// seen; true if it did. Two wakers never both wake the same sleep.
  bool wake() {
    if (!asleep_.load() || !asleep_.exchange(false))
      return false;
    wakes_.fetch_add(1);
    wakes_.notify_one();
    return true;
  }

private:
  std::atomic<std::uint32_t> wakes_{0};
  std::atomic<bool> asleep_{false};
};

/// The batches going round between the reading thread and the workers, and
/// how far each part has got. A batch is split by whichever worker takes it
/// first, then entered by every worker into its own part, each part taking
/// the batches in file order at its own pace; it goes back to be filled
/// again once the last part has passed it. No thread waits for another
/// except for want of work: a worker for a batch to split or for the split
/// of the next batch its part enters, the reader for the oldest batch in the
/// ring. The state is in atomics that each hand-over changes once, and the
/// first failure's stop is copied into one, since no lock is taken but the
/// stop's own.
class IndexingPipeline final : public Pipeline {
public:
  IndexingPipeline(int fd, Indice &indice)
      // Room for parts to run ahead of each other; twice the workers would
      // take the generated text's peak to within a megabyte of its bound.
      : reader_(fd, true), indice_(indice),
        ringSize_(indice.partCount() + indice.partCount() / 2 + 4),
        places_(std::make_unique<RingPlace[]>(ringSize_)),
        workers_(std::make_unique<WorkerState[]>(indice.partCount())) {}

  /// The reading thread's side, until the scan ends.
  void readAll() {
    try {
      for (std::uint64_t k = 0;; ++k) {
        RingPlace &place = placeOf(k);
        const auto mayFill = [&] { return halted_.load() || place.partsLeft.load() == 0; };
        while (!mayFill())
          readerBed_.sleepUnless(mayFill);
        if (halted_.load())
          return;
        reader_.fill(place.batch);
        place.partsLeft.store(indice_.partCount());
        filled_.store(k + 1);
        if (place.batch.last) {
          batchCount_.store(k + 1);
          for (std::size_t part = 0; part < indice_.partCount(); ++part)
            workers_[part].bed.wake();
          return;
        }
        // One sleeper is enough to split it; the others stay asleep.
        for (std::size_t part = 0; part < indice_.partCount(); ++part)
          if (workers_[part].bed.wake())
            break;
      }
    } catch (...) {
      fail();
    }
  }

  /// The side of the worker that owns `part`, until its part has entered
  /// every batch. It enters whatever its part can before it splits, and
  /// splits only when its part would wait anyway: then one batch's split is
  /// the most that can hold its part back once the batch it waits for is
  /// ready. What it lets out reaches `fail` through the team.
  void work(std::size_t part) {
    WorkerScratch scratch;
    WorkerState &self = workers_[part];
    std::uint64_t next = 0;      // the next batch this part enters
    std::int64_t lineBefore = 0; // the number of the line before its first
    const auto canEnter = [&] { return placeOf(next).splitAs.load() == next + 1; };
    const auto finished = [&] { return next == batchCount_.load(); };
    const auto ready = [&] {
      return halted_.load() || canEnter() || nextToSplit_.load() < filled_.load() || finished();
    };
    while (!halted_.load()) {
      if (canEnter()) {
        RingPlace &place = placeOf(next);
        enterPart(place.batch, part, indice_, scratch, lineBefore);
        self.next.store(++next);
        if (place.partsLeft.fetch_sub(1) == 1)
          readerBed_.wake();
        continue;
      }
      if (splitOne(scratch))
        continue;
      if (finished())
        return;
      self.bed.sleepUnless(ready);
    }
  }

private:
  /// A place in the ring, with its batch and how far that has got. Batch k
  /// (counted from the first of the file) lies in place k % ringSize_.
  struct alignas(64) RingPlace {
    Batch batch;
    std::atomic<std::uint64_t> splitAs{0}; // the number of the batch last split here, plus 1
    std::atomic<std::size_t> partsLeft{0}; // that have still to enter it
  };

  struct alignas(64) WorkerState {
    std::atomic<std::uint64_t> next{0}; // the batch its part enters next
    Bed bed;
  };

  // A count of batches needs 64 bits, a place in the ring does not.
  RingPlace &placeOf(std::uint64_t k) const {
    return places_[static_cast<std::size_t>(k % ringSize_)];
  }

  // Takes the oldest batch filled and not yet split, if any, splits it, and
  // wakes the parts that sleep waiting for it.
  bool splitOne(WorkerScratch &scratch) {
    std::uint64_t k = nextToSplit_.load();
    do {
      if (k >= filled_.load())
        return false;
    } while (!nextToSplit_.compare_exchange_weak(k, k + 1));
    RingPlace &place = placeOf(k);
    splitBatch(place.batch, indice_, scratch);
    place.splitAs.store(k + 1);
    for (std::size_t part = 0; part < indice_.partCount(); ++part)
      if (workers_[part].next.load() == k)
        workers_[part].bed.wake();
    return true;
  }

  void wakeAll() override {
    halted_.store(true);
    for (std::size_t part = 0; part < indice_.partCount(); ++part)
      workers_[part].bed.wake();
    readerBed_.wake();
  }

  BatchReader reader_;
  Indice &indice_;
  const std::size_t ringSize_;
  const std::unique_ptr<RingPlace[]> places_;
  const std::unique_ptr<WorkerState[]> workers_;      // one for each part
  alignas(64) std::atomic<std::uint64_t> filled_{0};  // batches filled
  std::atomic<std::uint64_t> batchCount_{UINT64_MAX}; // in the file, once the last is filled
  alignas(64) std::atomic<std::uint64_t> nextToSplit_{0};
  alignas(64) Bed readerBed_;
  std::atomic<bool> halted_{false}; // the stop, for the threads that take no lock
};

} // namespace

/// Indexes the file: the calling thread reads while the team splits and
/// enters, or, with no team, the calling thread does all of it, a batch at a
/// time.
static void indicizza(int fd, Indice &indice, WorkerTeam &team) {
  if (team.size() == 0) {
    // With one part, and no other thread to hand the words to, each goes
    // straight from its line to the table.
    BatchReader reader(fd, false);
    Batch batch;
    std::vector<std::string_view> parole;
    std::vector<PendingWord> pending;
    WordGroup group(indice.part(0), pending);
    std::int64_t lineBefore = 0;
    do {
      reader.fill(batch);
      const std::size_t lines = forEachLine(
          batch, parole, [&](std::span<const std::string_view> words, std::size_t line) {
            for (const std::string_view parola : words)
              group.add(parola.data(), parola.size(), indice.partHash(parola.data(), parola.size()),
                        lineBefore + 1 + static_cast<std::int64_t>(line));
          });
      group.flush(); // before the batch's text is filled again
      lineBefore += static_cast<std::int64_t>(lines);
    } while (!batch.last);
    return;
  }
  IndexingPipeline pipeline(fd, indice);
  team.start([&](std::size_t part) { pipeline.work(part); }, &pipeline);
  pipeline.readAll();
  team.wait();
  pipeline.rethrowFailure();
}

// --- The report --------------------------------------------------------------

/// The sum of the 8 bytes of `word`, at most 8 * 255: the pairs summed in
/// 16-bit lanes, which then cannot carry into each other, and the lanes by
/// one multiplication that gathers them in the top lane. The order of the
/// bytes does not matter.
static std::uint64_t byteSum(std::uint64_t word) {
  constexpr std::uint64_t evenBytes = 0x00FF'00FF'00FF'00FF;
  const std::uint64_t lanes = (word & evenBytes) + (word >> 8 & evenBytes);
  return lanes * 0x0001'0001'0001'0001 >> 48;
}

namespace {

/// 8 bytes of gaps that end where they do, taken together.
struct GapBlock {
  std::uint64_t numbers; // 0 when the bytes must be taken one gap at a time
  std::uint64_t sum;
};

/// The gaps of the 8 bytes `gaps`, loaded from where a gap begins: when
/// each takes one byte, or two, and none goes on past the 8, their count
/// is that of the bytes that end a gap, and their sum that of the bytes'
/// low 7 bits, each second byte's counted 128 times.
GapBlock blockOfGaps(std::uint64_t gaps) {
  constexpr std::uint64_t topBits = 0x8080'8080'8080'8080;
  const std::uint64_t continued = gaps & topBits;
  const std::uint64_t low = gaps & ~topBits;
  if (continued == 0)
    return {8, byteSum(low)};
  // The byte after each continued one, in memory order, whatever the
  // order of the bytes in the word; and the last byte, which must end a gap.
  std::uint64_t second;
  std::uint64_t last;
  if constexpr (std::endian::native == std::endian::little) {
    second = continued << 1;
    last = continued >> 63;
  } else {
    second = continued >> 15;
    last = continued & 0x80;
  }
  if (last != 0 || (second & continued >> 7) != 0)
    return {0, 0};
  const std::uint64_t secondBytes = second * 0xFF;
  return {8 - byteSum(continued >> 7), byteSum(low) + 127 * byteSum(low & secondBytes)};
}

/// A line list, or a stretch of one, as the console renders a list of
/// integers: its gaps, and the number before the first of them. The console
/// writes the digits; the list hands it its numbers (`handNumbers`).
struct ElencoRighe {
  std::span<const std::uint8_t> gaps;
  std::uint64_t lineBefore = 0;
};

/// Hands the numbers of `list` over for measuring: the numbers never go
/// down, so a run of them between two numbers of one width is given as its
/// count and its ends, and 8 bytes that hold whole gaps of one or two bytes
/// make as many numbers as they hold bytes that end a gap, none of which
/// passes the run's bound when the gaps' sum does not. So a frequent word's
/// list is walked 8 bytes at a time, and one gap at a time only where its
/// numbers change width, or a gap takes three bytes or runs past the 8.
void measureNumbers(console::NumberSink &sink, const ElencoRighe &list) {
  const std::uint8_t *p = list.gaps.data();
  const std::uint8_t *const end = p + list.gaps.size();
  std::uint64_t riga = list.lineBefore;
  std::uint64_t count = 0; // in the run, from `low` up to `riga`
  std::uint64_t low = 0;
  std::uint64_t bound = 0; // the largest number of the width of `low`
  const auto endRun = [&] {
    if (count > 0) {
      const bool taken =
          sink.putUnseen(count, static_cast<std::int64_t>(low), static_cast<std::int64_t>(riga));
      assert(taken);
      static_cast<void>(taken);
    }
  };
  while (p != end) {
    if (count > 0 && end - p >= 8) {
      std::uint64_t gaps;
      std::memcpy(&gaps, p, 8);
      if (const GapBlock block = blockOfGaps(gaps);
          block.numbers > 0 && riga + block.sum <= bound) {
        riga += block.sum;
        count += block.numbers;
        p += 8;
        continue;
      }
    }
    // These 8 bytes, or those left, one gap at a time.
    for (const std::uint8_t *const past = end - p < 8 ? end : p + 8; p < past;) {
      const std::uint64_t next = riga + readGap(p);
      if (count > 0 && next <= bound) {
        riga = next;
        ++count;
        continue;
      }
      endRun();
      riga = next;
      low = next;
      bound = static_cast<std::uint64_t>(
          console::NumberSink::sameWidthUpTo(static_cast<std::int64_t>(next)));
      count = 1;
    }
  }
  endRun();
}

/// Hands the numbers of `list` over for writing, a block at a time; 8
/// one-byte gaps, as a frequent word's are, at once.
void handOverNumbers(console::NumberSink &sink, const ElencoRighe &list) {
  constexpr std::size_t blockSize = 256;
  std::array<std::int64_t, blockSize> block;
  std::size_t n = 0;
  const std::uint8_t *p = list.gaps.data();
  const std::uint8_t *const end = p + list.gaps.size();
  std::uint64_t riga = list.lineBefore;
  while (p != end) {
    if (n > blockSize - 8) {
      sink.putAscending({block.data(), n});
      n = 0;
    }
    if (end - p >= 8) {
      std::uint64_t gaps;
      std::memcpy(&gaps, p, 8);
      if ((gaps & 0x8080'8080'8080'8080) == 0) {
        for (std::size_t i = 0; i < 8; ++i) {
          riga += p[i];
          block[n + i] = static_cast<std::int64_t>(riga);
        }
        n += 8;
        p += 8;
        continue;
      }
    }
    riga += readGap(p);
    block[n++] = static_cast<std::int64_t>(riga);
  }
  sink.putAscending({block.data(), n});
}

/// A list of up to 8 bytes of gaps, as most words' are, goes over in one
/// block of its few numbers, measured or written: it holds no run worth
/// taking at once. Up to `measuredInRuns` bytes, the numbers go over to be
/// measured as they go to be written: the console measures a block of them
/// with a comparison and an addition each, which costs less on a short list
/// than the calls that the runs make.
constexpr std::size_t measuredInRuns = 256;

void handNumbers(console::NumberSink &sink, const ElencoRighe &list) {
  if (list.gaps.size() <= 8) {
    std::array<std::int64_t, 8> numbers;
    std::size_t n = 0;
    std::uint64_t riga = list.lineBefore;
    for (const std::uint8_t *p = list.gaps.data(), *end = p + list.gaps.size(); p != end;) {
      riga += readGap(p);
      numbers[n++] = static_cast<std::int64_t>(riga);
    }
    sink.putAscending({numbers.data(), n});
  } else if (sink.measuresOnly() && list.gaps.size() > measuredInRuns) {
    measureNumbers(sink, list);
  } else {
    handOverNumbers(sink, list);
  }
}

/// The sum of the gaps from `from` to `to`, 8 bytes at a time where they
/// hold whole gaps of one or two bytes.
std::uint64_t sumOfGaps(const std::uint8_t *p, const std::uint8_t *to) {
  std::uint64_t sum = 0;
  while (p != to) {
    if (to - p >= 8) {
      std::uint64_t gaps;
      std::memcpy(&gaps, p, 8);
      if (const GapBlock block = blockOfGaps(gaps); block.numbers > 0) {
        sum += block.sum;
        p += 8;
        continue;
      }
    }
    sum += readGap(p);
  }
  return sum;
}

} // namespace

/// The size of the line list rendered as the console renders a list of
/// integers: "[", the numbers with one blank between each two, "]".
[[maybe_unused]] static std::size_t renderedListBytes(std::span<const std::uint8_t> list) {
  return console::listPieceSize(ElencoRighe{list}, {});
}

/// Renders the line list into the `renderedListBytes(list)` bytes at `out`, any
/// of the bytes up to `limit` being its to write; returns their end.
[[maybe_unused]] static char *writeList(char *out, char *limit,
                                        std::span<const std::uint8_t> list) {
  return console::formatListPieceTo({out, limit}, ElencoRighe{list}, {});
}

namespace {

/// A stretch of a long line list: its gaps, the number before its first, and
/// where its piece of the list's text begins, counted from the "[".
struct StretchStart {
  std::size_t gapOffset;
  std::uint64_t lineBefore;
  std::size_t outOffset;
};

} // namespace

/// What one walk along a stretch of gaps finds out, before the number
/// before the stretch is known: the sum of its gaps, how many they are, and
/// the first of them. The numbers lie between the first and the last, so
/// once the number before is known, so is the stretch's rendered size,
/// unless the two differ in digits.
struct StretchSum {
  std::uint64_t gaps = 0;
  std::uint64_t numbers = 0;
  std::uint64_t firstGap = 0;
};

/// The stretch of gaps from `from` to `to`, which holds at least one.
static StretchSum sumStretch(const std::uint8_t *from, const std::uint8_t *to) {
  StretchSum sum;
  sum.gaps = sumOfGaps(from, to);
  const std::uint8_t *p = from;
  sum.firstGap = readGap(p);
  // A gap ends at each byte below 0x80.
  constexpr std::uint64_t topBits = 0x8080'8080'8080'8080;
  for (p = from; to - p >= 8; p += 8)
    sum.numbers += static_cast<unsigned>(
        std::popcount(~loadNative(reinterpret_cast<const char *>(p)) & topBits));
  for (; p < to; ++p)
    sum.numbers += *p < 0x80 ? 1 : 0;
  return sum;
}

/// Where stretch `k` of the `count` stretches of a list stands in it.
static console::ListPiece pieceAt(std::size_t k, std::size_t count) {
  // Every stretch holds numbers, so those before the first have some.
  return {k == 0, k + 1 == count, k > 0};
}

/// Gives each of `starts` (as `cutAtGaps` cuts them, and `sums[k]` the sum
/// of stretch k) the number before it and where its piece of the list's
/// text begins. Numbers that all have one width give the size of their
/// piece from their count; only a stretch whose numbers change width is
/// walked again here, and the numbers of a line change width once a power
/// of ten at most.
static void placeStretches(std::span<const std::uint8_t> list, std::span<const StretchSum> sums,
                           std::vector<StretchStart> &starts) {
  const std::size_t count = starts.size() - 1;
  for (std::size_t k = 0; k < count; ++k) {
    const StretchSum &sum = sums[k];
    const std::uint64_t lineBefore = starts[k].lineBefore;
    const auto low = static_cast<std::int64_t>(lineBefore + sum.firstGap);
    const auto high = static_cast<std::int64_t>(lineBefore + sum.gaps);
    const console::ListPiece piece = pieceAt(k, count);
    std::uint64_t bytes;
    if (high <= console::NumberSink::sameWidthUpTo(low)) {
      // Each number after a blank, the list's first after its "[" instead.
      bytes = sum.numbers * (console::formattedSize("%d", low) + 1) + (piece.closes ? 1 : 0);
    } else {
      const ElencoRighe stretch{
          list.subspan(starts[k].gapOffset, starts[k + 1].gapOffset - starts[k].gapOffset),
          lineBefore};
      bytes = console::listPieceSize(stretch, piece);
    }
    starts[k + 1].lineBefore = lineBefore + sum.gaps;
    starts[k + 1].outOffset = starts[k].outOffset + static_cast<std::size_t>(bytes);
  }
}

/// Cuts the line list into stretches of about `gapBytes` bytes each, every
/// one starting where a gap does, into `stretchStarts` (their offsets
/// only), with one more at the end.
static void cutAtGaps(std::span<const std::uint8_t> list, std::size_t gapBytes,
                      std::vector<StretchStart> &stretchStarts) {
  stretchStarts.assign(1, {0, 0, 0});
  for (std::size_t at = gapBytes; at < list.size(); at += gapBytes) {
    // A gap's last byte is the one below 0x80.
    std::size_t start = at;
    while (start < list.size() && list[start - 1] >= 0x80)
      ++start;
    if (start < list.size() && start > stretchStarts.back().gapOffset)
      stretchStarts.push_back({start, 0, 0});
  }
  stretchStarts.push_back({list.size(), 0, 0});
}

/// The size of the report line of `voce`: "%s: %v\n" filled with the word
/// and its line list.
static std::size_t reportLineBytes(const Voce &voce) {
  return console::formattedSize("%s: %v\n", voce.parola(), ElencoRighe{voce.lineList()});
}

/// Writes what a report line holds before its list: the word, ":" and a
/// blank; returns the end.
static char *writeLinePrefix(char *out, const Voce &voce) {
  return console::formatTo({out, voce.wordSize() + 2}, "%s: ", voce.parola());
}

/// Renders the report line of `voce`, its line feed too, at `out`, any of
/// the bytes up to `limit` being its to write; returns the end.
static char *writeReportLine(char *out, char *limit, const Voce &voce) {
  return console::formatTo({out, limit}, "%s: %v\n", voce.parola(), ElencoRighe{voce.lineList()});
}

namespace {

/// Report lines rendered ahead, for the writing thread: short lines one
/// after the other in `text`, or one long line in `longLine`, pages of its
/// own that the threads rendering it fault in side by side, with no fill
/// before and straight back to the system after. Each line ends with its
/// line feed.
struct Chunk {
  std::string text;
  PageRegion longLine;
  std::size_t bytes = 0;    // the lines' size, line feeds included
  bool aheadOfTurn = false; // a long line rendered before its range's turn

  bool isLong() const { return longLine.data() != nullptr; }
  std::string_view lines() const {
    return isLong() ? std::string_view(longLine.as<char>(), bytes) : std::string_view(text);
  }
};

} // namespace

/// Hands the lines of `chunk` to standard output, one write request per line.
/// They are rendered whole, line feeds and all, so they go out as they lie,
/// with no pattern to fill and no copy, and a chunk's many short lines under
/// one taking of the library's lock for writing. A long line's chunk is that
/// one line, whose end is known: looking for it took the writing thread
/// through every byte of the line again.
static void writeChunk(Chunk &chunk) {
  if (chunk.isLong())
    console::printFormatted(chunk.lines());
  else
    console::printLines(chunk.lines());
}

/// Lines of this size or more are rendered one to a chunk; the others are
/// gathered into chunks of up to this size.
constexpr std::size_t longLineBytes = 64 * 1024;

/// Renders the report lines of `voci`, in order, as chunks: each chunk of
/// short lines has its size go to `reserve` before it is rendered, which
/// gives back a string to render it into, and every chunk goes to
/// `deliver`; a long line's chunk is made by `renderLong(voce)`. A chunk's
/// lines are measured and then rendered while their entries and lists are
/// still at hand, those of the words a few places on asked for early. A list
/// of `longLineBytes` of gaps or more makes a long line whatever it holds
/// (no number takes fewer bytes rendered, with its blank, than its gap
/// does), so it is not measured here: `renderLong` walks it anyway.
template <typename Reserve, typename Deliver, typename RenderLong>
static void renderLines(std::span<const Voce *const> voci, std::vector<std::size_t> &sizes,
                        Reserve reserve, Deliver deliver, RenderLong renderLong) {
  constexpr std::size_t lookAhead = 8;
  const auto measure = [&](std::size_t k) {
    if (k + lookAhead < voci.size())
      __builtin_prefetch(voci[k + lookAhead]);
    if (k + lookAhead / 2 < voci.size())
      __builtin_prefetch(voci[k + lookAhead / 2]->lineList().data());
    if (voci[k]->listBytes() >= longLineBytes)
      return longLineBytes;
    return reportLineBytes(*voci[k]);
  };
  for (std::size_t i = 0; i < voci.size();) {
    const std::size_t first = measure(i);
    if (first >= longLineBytes) {
      deliver(renderLong(*voci[i]));
      ++i;
      continue;
    }
    Chunk chunk;
    sizes.assign(1, first);
    chunk.bytes = first;
    for (std::size_t k = i + 1; k < voci.size(); ++k) {
      const std::size_t bytes = measure(k);
      if (bytes >= longLineBytes || chunk.bytes + bytes > longLineBytes)
        break;
      sizes.push_back(bytes);
      chunk.bytes += bytes;
    }
    chunk.text = reserve(chunk.bytes);
    chunk.text.resize(chunk.bytes);
    char *out = chunk.text.data();
    for (const std::size_t end = i + sizes.size(); i < end; ++i)
      out = writeReportLine(out, chunk.text.data() + chunk.bytes, *voci[i]);
    deliver(std::move(chunk));
  }
}

namespace {

/// The report on the team: the sorted parts cut into ranges of words by
/// splitters sampled from them; workers take the ranges in order, merge each
/// range's words from all parts and render its lines, and the calling thread
/// writes them, range after range. The lines rendered and not yet written stay
/// under `maxHeadInFlight` bytes for the range being written,
/// `maxAheadInFlight` for the short lines of the ranges after it and
/// `maxLongAheadInFlight` for their long lines: a range is begun only while it
/// is among the next `4 * workers` (192 at most) to be written, each of those
/// has an even share of the room for short lines, and the room for long lines
/// goes to the waiting range nearest the writer. The range being written may
/// always render its next chunk once its chunks before are out. So the writer
/// never waits on a range that waits for it, no range ahead takes the room of
/// one nearer the writer, a renderer that waits for room is woken when its
/// range comes to be written or when room for long lines is left, and one long
/// line beyond the bounds is the most there can be.
class ReportPipeline final : public Pipeline {
public:
  static constexpr std::size_t maxHeadInFlight = std::size_t{1} << 20;
  // A range of short lines that its share cannot hold whole renders the rest
  // only once it is written, by one thread, which is then no faster than
  // the writer: with 3 MiB, ten million short lines waited so for a tenth
  // of the time of their writes. And the writer goes through the ranges
  // begun ahead of it in a millisecond or two: with 6 MiB, the ranges of
  // a text's long lines were begun too late to be rendered by the time it
  // came to them, and it waited for a third of its time on the prose.
  static constexpr std::size_t maxAheadInFlight = std::size_t{12} << 20;
  static constexpr std::size_t maxLongAheadInFlight = std::size_t{4} << 20;

  /// An entry of a sorted part that may split the ranges, and the weight of
  /// the part's entries after the part's sample before it (or its start),
  /// up to it.
  struct Sample {
    const Voce *voce;
    std::uint64_t weightBefore;
  };

  /// The most ranges the words are cut into, and how many samples each of
  /// `partCount` parts gives for them: about four a range.
  static std::size_t maxRanges(std::size_t workers) { return 128 * workers; }
  static std::size_t samplesPerPart(std::size_t workers, std::size_t partCount) {
    return (4 * maxRanges(workers) + partCount - 1) / partCount;
  }

  /// `count` samples of `voci`: evenly spaced, and each
  /// weighed by what renders from the stretch of entries before it, and a
  /// last one, with no entry, for the stretch after them all. A stretch is
  /// weighed by about the most its report lines can take (the gaps of a
  /// frequent word take a byte each where its numbers take up to 8 and a
  /// blank; a rare word's gaps take more bytes and less than 8 each), since
  /// a few words of a large file can make most of its report.
  static std::vector<Sample> samplesOf(std::span<const Voce *const> voci, std::size_t count) {
    std::vector<Sample> samples;
    samples.reserve(count);
    std::size_t i = 0;
    for (std::size_t k = 1; k <= count; ++k) {
      const std::size_t end = k == count ? voci.size() : k * voci.size() / count;
      std::uint64_t weight = 0;
      for (; i < end; ++i)
        weight += voci[i]->wordSize() + 4 + 8 * voci[i]->listBytes();
      samples.push_back({k == count || end == voci.size() ? nullptr : voci[end], weight});
    }
    return samples;
  }

  /// `samples[p]` are `samplesOf` part `p`.
  ReportPipeline(std::span<const SortedPart> parts, std::span<const std::vector<Sample>> samples,
                 std::size_t workers)
      : workers_(workers) {
    // The splitters: the samples, in the words' order, at which the weight
    // of the samples before them all passes each range's share. Each part
    // is a random share of the words, so the weight before a sample is near
    // that of all the entries before its word.
    std::vector<Sample> all;
    std::uint64_t total = 0;
    for (const std::vector<Sample> &partSamples : samples)
      for (const Sample &sample : partSamples) {
        total += sample.weightBefore;
        if (sample.voce != nullptr)
          all.push_back(sample);
      }
    if (total == 0)
      return;
    // Four ranges a worker, but no share smaller than a chunk.
    rangesAhead_ = std::min(4 * workers, maxAheadInFlight / longLineBytes);
    aheadShare_ = maxAheadInFlight / rangesAhead_;
    // Ranges of half a share or so: rendered whole while they wait for the
    // writer, so that the range being written is soon done and the ranges
    // after it keep every worker busy.
    const auto rangeCount = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(total / (aheadShare_ / 2), 1, maxRanges(workers)));
    std::sort(all.begin(), all.end(),
              [](const Sample &a, const Sample &b) { return precedes(a.voce, b.voce); });
    std::vector<const Voce *> splitters;
    std::uint64_t before = 0;
    for (const Sample &sample : all) {
      before += sample.weightBefore;
      if (splitters.size() + 1 < rangeCount &&
          before >= total / rangeCount * (splitters.size() + 1) &&
          (splitters.empty() || precedes(splitters.back(), sample.voce)))
        splitters.push_back(sample.voce);
    }
    ranges_ = std::vector<Range>(splitters.size() + 1);
    for (Range &range : ranges_)
      range.parts.resize(parts.size());
    rangeWakes_ = std::make_unique<std::condition_variable[]>(ranges_.size());
    splitters_ = std::move(splitters);
  }

  /// Cuts the sorted part `p` of `parts` at the splitters, into its words of
  /// each range: by the worker that owns the part, once the pipeline is
  /// made and before it renders. A search per range and part, each through
  /// entries that the cache no longer holds, took tens of milliseconds on
  /// one thread for ten million words.
  void cutPart(std::span<const SortedPart> parts, std::size_t p) {
    if (ranges_.empty())
      return;
    const std::span<const Voce *const> voci = parts[p].voci();
    std::size_t start = 0;
    for (std::size_t r = 0; r < ranges_.size(); ++r) {
      std::size_t end = voci.size();
      if (r < splitters_.size())
        end = static_cast<std::size_t>(
            std::lower_bound(voci.begin() + static_cast<std::ptrdiff_t>(start), voci.end(),
                             splitters_[r], precedes) -
            voci.begin());
      ranges_[r].parts[p] = voci.subspan(start, end - start);
      start = end;
    }
  }

  /// A worker's side: ranges, in order, until none is left.
  void render() {
    std::vector<const Voce *> voci;
    std::vector<std::size_t> sizes;
    std::vector<StretchStart> stretchStarts;
    std::vector<StretchSum> stretchSums;
    std::vector<std::pair<std::uint64_t, const Voce *>> prefixes;
    try {
      for (;;) {
        std::size_t r;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          for (;;) {
            if (stopped_)
              return;
            if (nextRange_ == ranges_.size()) {
              // No range is left to take: stretches of the others' long
              // lines, until every range is done.
              while (!stopped_ && rangesDone_ < ranges_.size())
                if (!helpWithStretch(lock))
                  helpersWake_.wait(lock);
              return;
            }
            if (nextRange_ < head_ + rangesAhead_)
              break;
            // The next range is too far ahead of the writer: stretches of
            // long lines meanwhile, until the writer is done with one more.
            if (!helpWithStretch(lock))
              helpersWake_.wait(lock);
          }
          r = nextRange_++;
        }
        Range &range = ranges_[r];
        voci.clear();
        for (const std::span<const Voce *const> part : range.parts)
          voci.insert(voci.end(), part.begin(), part.end());
        sortEntries(voci, prefixes);
        renderLines(
            voci, sizes, [&](std::size_t bytes) { return reserveRoom(r, bytes); },
            [&](Chunk &&chunk) {
              bool forTheWriter;
              {
                const std::lock_guard<std::mutex> lock(mutex_);
                range.ready.push_back(std::move(chunk));
                forTheWriter = r == head_;
              }
              // The writer waits only for the range it writes, and looks at
              // the next one's chunks before it waits for them.
              if (forTheWriter)
                writerWake_.notify_one();
            },
            [&](const Voce &voce) {
              return renderInStretches(r, voce, stretchStarts, stretchSums);
            });
        bool allDone;
        bool forTheWriter;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          range.done = true;
          allDone = ++rangesDone_ == ranges_.size();
          forTheWriter = r == head_;
        }
        if (forTheWriter)
          writerWake_.notify_one();
        if (allDone)
          helpersWake_.notify_all();
      }
    } catch (const Interrupted &) {
    } // anything else reaches `fail` through the team
  }

  /// The writing thread's side: every range's chunks, in order, to `sink`.
  template <typename Sink> void writeInOrder(Sink sink) {
    try {
      for (std::size_t r = 0; r < ranges_.size(); ++r) {
        Range &range = ranges_[r];
        for (;;) {
          std::unique_lock<std::mutex> lock(mutex_);
          writerWake_.wait(lock, [&] { return stopped_ || !range.ready.empty() || range.done; });
          if (stopped_)
            return;
          if (range.ready.empty())
            break;
          Chunk chunk = std::move(range.ready.front());
          range.ready.pop_front();
          lock.unlock();
          const std::size_t bytes = chunk.bytes;
          sink(chunk);
          const bool longLine = chunk.isLong();
          const bool aheadOfTurn = chunk.aheadOfTurn;
          lock.lock();
          // A long line's pages go round again too, or back to the system
          // from a renderer: giving them back takes this thread longer than
          // writing them.
          if (longLine)
            spareLongLines_.push_back(std::move(chunk.longLine));
          // The strings of short lines go round again, rather than back to
          // the heap of the thread that made them, which would want its lock.
          if (!longLine &&
              spareStrings_.size() < (maxHeadInFlight + maxAheadInFlight) / longLineBytes)
            spareStrings_.push_back(std::move(chunk.text));
          range.inFlight -= bytes;
          if (aheadOfTurn) {
            longAheadInFlight_ -= bytes;
            wakeNearestWaitingForLongRoom();
          }
          // Waking the renderers costs this thread more than writing a few
          // lines: only once the range being written has half its room
          // free, since the ranges after it wait for it to be done anyway.
          const bool wakeHeadRenderer =
              waitingForRoom_ > 0 && 2 * range.inFlight <= maxHeadInFlight;
          lock.unlock();
          if (wakeHeadRenderer)
            rangeWakes_[r].notify_one();
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        head_ = r + 1;
        // The one range whose room this frees; and the renderers that wait
        // to begin a range, all at once when half the ranges begun ahead
        // are written, rather than one a range: a wake costs this thread
        // more than a range of short lines. The ranges begun ahead of the
        // writer keep it busy meanwhile, and if none is, they are woken.
        if (head_ < ranges_.size())
          rangeWakes_[head_].notify_one();
        if (head_ >= nextRange_ ||
            head_ - helpersWokenAt_ >= std::max<std::size_t>(rangesAhead_ / 2, 1)) {
          helpersWokenAt_ = head_;
          helpersWake_.notify_all();
        }
      }
    } catch (...) {
      fail();
    }
  }

private:
  struct Range {
    std::vector<std::span<const Voce *const>> parts; // its words in each part
    std::deque<Chunk> ready;                         // rendered, not yet taken by the writer
    std::size_t inFlight = 0;                        // its bytes rendered and not yet written
    bool done = false;                               // all its chunks are in `ready` or out
    bool waitingForLongRoom = false;
  };
  struct Interrupted {}; // thrown out of a renderer once the work has stopped

  // Waits for room for `bytes` of range `r`, rendering stretches of long
  // lines meanwhile; gives back a string that a chunk written has left.
  std::string reserveRoom(std::size_t r, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto hasRoom = [&] {
      if (stopped_)
        return true;
      const std::size_t own = ranges_[r].inFlight;
      if (r == head_)
        return own == 0 || own + bytes <= maxHeadInFlight;
      return own + bytes <= aheadShare_;
    };
    ++waitingForRoom_;
    while (!hasRoom())
      if (!helpWithStretch(lock))
        rangeWakes_[r].wait(lock);
    --waitingForRoom_;
    if (stopped_)
      throw Interrupted{};
    ranges_[r].inFlight += bytes;
    if (bytes >= longLineBytes || spareStrings_.empty())
      return {};
    std::string spare = std::move(spareStrings_.back());
    spareStrings_.pop_back();
    return spare;
  }

  // Waits for room for a long line of `bytes` of range `r`: the range's own
  // once it is being written and its chunks before are out, or before then
  // room of its own for long lines ahead, which goes to the range nearest
  // the writer among those that wait for it. True for the latter.
  bool reserveLongRoom(std::size_t r, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    Range &range = ranges_[r];
    range.waitingForLongRoom = true;
    ++waitingForRoom_;
    bool aheadOfTurn = false;
    for (;;) {
      if (stopped_)
        break;
      if (r == head_ && (range.inFlight == 0 || range.inFlight + bytes <= maxHeadInFlight))
        break;
      if (r != head_ && longAheadInFlight_ + bytes <= maxLongAheadInFlight &&
          nearestWaitingForLongRoom() == r) {
        aheadOfTurn = true;
        break;
      }
      if (!helpWithStretch(lock))
        rangeWakes_[r].wait(lock);
    }
    --waitingForRoom_;
    range.waitingForLongRoom = false;
    if (stopped_)
      throw Interrupted{};
    range.inFlight += bytes;
    if (aheadOfTurn) {
      longAheadInFlight_ += bytes;
      wakeNearestWaitingForLongRoom(); // the room left may do for it
    }
    return aheadOfTurn;
  }

  // The range after the head nearest to it whose renderer waits for room
  // for a long line, or none (SIZE_MAX). Under the lock.
  std::size_t nearestWaitingForLongRoom() const {
    for (std::size_t k = head_ + 1; k < nextRange_; ++k)
      if (ranges_[k].waitingForLongRoom)
        return k;
    return SIZE_MAX;
  }

  void wakeNearestWaitingForLongRoom() {
    if (const std::size_t k = nearestWaitingForLongRoom(); k != SIZE_MAX)
      rangeWakes_[k].notify_one();
  }

  // A long line's list is cut into stretches of about this many bytes of
  // gaps, which whichever renderers are free take: first to add up each
  // one's gaps, which gives the number before each and where each goes
  // (only a stretch across a power of ten is walked again for that); then
  // to render each into its own bytes of the line. So no thread walks a
  // long list alone.
  static constexpr std::size_t gapBytesPerStretch = 4 * 1024;

  enum class StretchTask { addGaps, render };

  // A long line's stretches offered to the other renderers, for one task.
  // It lives in the frame of the renderer that offers it, which leaves that
  // frame only once none of its stretches is left with another renderer:
  // on a stop it takes back those not yet taken and waits for the others,
  // which are only walks through memory that is there, and end.
  struct StretchJob {
    StretchTask task;
    std::span<const std::uint8_t> list;
    const StretchStart *starts;    // `count + 1` of them
    char *out;                     // where it is rendered
    StretchSum *sums;              // of adding up
    std::size_t count;             // stretches
    std::size_t handedOut;         // the first ones, taken by renderers
    std::size_t unfinished;        // handed out or not, not yet done
    std::condition_variable *wake; // of the renderer that offers them
    StretchJob *later = nullptr;   // in the queue of offered jobs
  };

  static void doStretch(const StretchJob &job, std::size_t k) {
    const std::uint8_t *const from = job.list.data() + job.starts[k].gapOffset;
    const std::uint8_t *const to = job.list.data() + job.starts[k + 1].gapOffset;
    switch (job.task) {
    case StretchTask::addGaps:
      job.sums[k] = sumStretch(from, to);
      break;
    case StretchTask::render:
      console::formatListPieceTo(
          {job.out + job.starts[k].outOffset, job.out + job.starts[k + 1].outOffset},
          ElencoRighe{{from, to}, job.starts[k].lineBefore}, pieceAt(k, job.count));
      break;
    }
  }

  // Does `task` for every stretch in `stretchStarts` (and one more at the
  // end), of range `r`'s `list`, rendering at `out`, the sums in
  // `sums`: by this thread alone for one stretch, else with the
  // stretches offered to the other renderers, this one taking them too.
  // Nothing is offered before all that can fail has been done, and the job
  // offered needs no memory of the heap: it is a link in a list.
  void doStretches(StretchTask task, std::size_t r, std::span<const std::uint8_t> list,
                   const std::vector<StretchStart> &stretchStarts, char *out,
                   std::vector<StretchSum> &sums) {
    const std::size_t n = stretchStarts.size() - 1;
    sums.resize(n);
    StretchJob job{task, list, stretchStarts.data(), out, sums.data(), n, 0, n, &rangeWakes_[r]};
    if (n == 1) {
      doStretch(job, 0);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_)
      throw Interrupted{};
    offer(job);
    wakeRenderers();
    lock.unlock();
    helpersWake_.notify_all();
    lock.lock();
    while (job.unfinished > 0) {
      if (stopped_)
        withdraw(job);
      if (job.unfinished == 0)
        break;
      if (!helpWithStretch(lock))
        rangeWakes_[r].wait(lock);
    }
    if (stopped_)
      throw Interrupted{};
  }

  // Appends `job` to the queue of jobs offered. Under the lock.
  void offer(StretchJob &job) {
    (lastJob_ == nullptr ? firstJob_ : lastJob_->later) = &job;
    lastJob_ = &job;
  }

  // Takes the stretches of `job` that no renderer has taken out of the
  // queue. Under the lock.
  void withdraw(StretchJob &job) {
    if (job.handedOut == job.count)
      return;
    StretchJob *before = nullptr;
    for (StretchJob *k = firstJob_; k != &job; k = k->later)
      before = k;
    (before == nullptr ? firstJob_ : before->later) = job.later;
    if (lastJob_ == &job)
      lastJob_ = before;
    job.unfinished -= job.count - job.handedOut;
    job.handedOut = job.count;
  }

  // Renders the report line of `voce`, of range `r`, once there is room
  // for it, and returns its chunk: its list in stretches, added up and
  // rendered by whichever renderers are free.
  Chunk renderInStretches(std::size_t r, const Voce &voce, std::vector<StretchStart> &stretchStarts,
                          std::vector<StretchSum> &sums) {
    const std::span<const std::uint8_t> list = voce.lineList();
    cutAtGaps(list, gapBytesPerStretch, stretchStarts);
    doStretches(StretchTask::addGaps, r, list, stretchStarts, nullptr, sums);
    placeStretches(list, sums, stretchStarts);
    // The word and ": ", the pieces of the list one after the other, and
    // the line feed: "%s: %v\n".
    const std::size_t listBytes = stretchStarts.back().outOffset;
    const std::size_t bytes = voce.wordSize() + 2 + listBytes + 1;
    const bool aheadOfTurn = reserveLongRoom(r, bytes);
    Chunk chunk = longLineChunkFor(bytes);
    chunk.aheadOfTurn = aheadOfTurn;
    char *const out = writeLinePrefix(chunk.longLine.as<char>(), voce);
    doStretches(StretchTask::render, r, list, stretchStarts, out, sums);
    out[listBytes] = '\n';
    return chunk;
  }

  // A long line's chunk of `bytes`, in the region of a long line written
  // before when one is large enough and no more than twice as large: its
  // pages are there already, and every byte of the line is written anew.
  // Else a new region. No more than `keptLongLines` regions written wait
  // for a line; the oldest others go back to the system here, on a
  // renderer, before the new region is made, so that the regions kept and
  // the lines in flight stay within their bounds.
  Chunk longLineChunkFor(std::size_t bytes) {
    static constexpr std::size_t keptLongLines = 2;
    Chunk chunk;
    chunk.bytes = bytes;
    std::vector<PageRegion> unkept;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      auto fit = spareLongLines_.end();
      for (auto spare = spareLongLines_.begin(); spare != spareLongLines_.end(); ++spare)
        if (spare->size() >= bytes && spare->size() / 2 <= roundUpToPages(bytes) &&
            (fit == spareLongLines_.end() || spare->size() < fit->size()))
          fit = spare;
      if (fit != spareLongLines_.end()) {
        chunk.longLine = std::move(*fit);
        spareLongLines_.erase(fit);
      }
      if (spareLongLines_.size() > keptLongLines) {
        const auto oldest = spareLongLines_.end() - static_cast<std::ptrdiff_t>(keptLongLines);
        std::move(spareLongLines_.begin(), oldest, std::back_inserter(unkept));
        spareLongLines_.erase(spareLongLines_.begin(), oldest);
      }
    }
    unkept.clear();
    if (!chunk.isLong())
      chunk.longLine = PageRegion(bytes);
    return chunk;
  }

  // Does some of the stretches waiting, the first in line, with `lock` let
  // go meanwhile; false when there is none, or the work has stopped. A
  // share of them, so that a long line's many stretches cost fewer turns of
  // the lock, which every renderer wants, and still every free renderer
  // gets some.
  bool helpWithStretch(std::unique_lock<std::mutex> &lock) {
    if (stopped_ || firstJob_ == nullptr)
      return false;
    constexpr std::size_t mostTaken = 8;
    StretchJob &job = *firstJob_;
    const std::size_t first = job.handedOut;
    const std::size_t count =
        std::min(std::clamp<std::size_t>((job.count - first) / (workers_ + 1), 1, mostTaken),
                 job.count - first);
    job.handedOut += count;
    if (job.handedOut == job.count) {
      firstJob_ = job.later;
      if (firstJob_ == nullptr)
        lastJob_ = nullptr;
    }
    lock.unlock();
    for (std::size_t k = first; k < first + count; ++k)
      doStretch(job, k);
    lock.lock();
    job.unfinished -= count;
    if (job.unfinished == 0)
      job.wake->notify_one();
    return true;
  }

  // Wakes the renderers of the ranges under way that may wait, each on its
  // own range's condition, so that the writer wakes only the one it means.
  // Under the lock.
  void wakeRenderers() {
    for (std::size_t k = head_; k < nextRange_; ++k)
      rangeWakes_[k].notify_one();
  }

  void wakeAll() override {
    wakeRenderers();
    writerWake_.notify_all();
    helpersWake_.notify_all();
  }

  const std::size_t workers_;
  std::vector<const Voce *> splitters_; // the first word of each range after the first
  std::vector<Range> ranges_;
  std::condition_variable writerWake_;
  std::unique_ptr<std::condition_variable[]> rangeWakes_; // one for each range's renderer
  std::condition_variable helpersWake_; // have no range left, and wait for stretches
  std::size_t nextRange_ = 0;           // the next range to render
  std::size_t head_ = 0;                // the range being written
  std::size_t helpersWokenAt_ = 0;      // the head when the writer last woke the helpers
  std::size_t rangesAhead_ = 0;         // the most ranges begun, from the head on
  std::size_t aheadShare_ = 0;          // the room of each range but the head
  std::size_t longAheadInFlight_ = 0;   // long lines rendered before their turn
  std::size_t waitingForRoom_ = 0;      // renderers waiting for room
  std::size_t rangesDone_ = 0;          // ranges all rendered
  StretchJob *firstJob_ = nullptr;      // stretches of long lines, for any renderer
  StretchJob *lastJob_ = nullptr;
  std::vector<std::string> spareStrings_;  // strings of chunks written, for others
  std::vector<PageRegion> spareLongLines_; // regions of long lines written, for others
};

} // namespace

/// Turns the index into its sorted parts and hands its report lines, in
/// order, to `sink`: on the team, or without one on the calling thread, a
/// chunk at a time.
template <typename Sink> static void stampaIndice(Indice indice, WorkerTeam &team, Sink sink) {
  std::vector<SortedPart> parts(indice.partCount());
  if (team.size() == 0) {
    parts[0] = std::move(indice.part(0)).sorted();
    std::vector<std::size_t> sizes;
    std::string spare;
    // The long lines go one after the other through one region, made as
    // large as the longest so far: its pages stay, where a region for each
    // line took a fault and a page of zeros for each of its pages.
    PageRegion spareLong;
    renderLines(
        parts[0].voci(), sizes, [&](std::size_t) { return std::move(spare); },
        [&](Chunk &&chunk) {
          sink(chunk);
          if (chunk.isLong())
            spareLong = std::move(chunk.longLine);
          else
            spare = std::move(chunk.text);
        },
        [&](const Voce &voce) {
          Chunk chunk;
          chunk.bytes = reportLineBytes(voce);
          chunk.longLine = std::move(spareLong);
          if (chunk.longLine.size() == 0)
            chunk.longLine = PageRegion(chunk.bytes);
          else if (chunk.longLine.size() < chunk.bytes)
            chunk.longLine.resize(chunk.bytes);
          char *const limit = chunk.longLine.as<char>() + chunk.bytes;
          writeReportLine(chunk.longLine.as<char>(), limit, voce);
          return chunk;
        });
    return;
  }
  team.start([&](std::size_t part) { parts[part] = std::move(indice.part(part)).sorted(); });
  team.wait();
  std::vector<std::vector<ReportPipeline::Sample>> samples(parts.size());
  team.start([&](std::size_t part) {
    samples[part] = ReportPipeline::samplesOf(
        parts[part].voci(), ReportPipeline::samplesPerPart(team.size(), parts.size()));
  });
  team.wait();
  ReportPipeline report(parts, samples, team.size());
  team.start([&](std::size_t part) { report.cutPart(parts, part); });
  team.wait();
  team.start([&](std::size_t) { report.render(); }, &report);
  report.writeInOrder(sink);
  team.wait();
  report.rethrowFailure();
}

// --- Look-ups ----------------------------------------------------------------

/// The line list of a look-up's answer: the word's, or an empty one when
/// the word is not in the index.
static ElencoRighe righeDi(const Voce *voce) {
  return ElencoRighe{voce == nullptr ? std::span<const std::uint8_t>() : voce->lineList()};
}

/// Answers the requests on standard input, pairs of tokens, each pair a "?"
/// and the word to look up, until the input ends.
static void rispondiRichieste(Indice &indice) {
  std::string operation;
  std::string parola;
  // A failure to read ends the requests as the end of the input does: it
  // would come back at every read (standard input a directory, say). The
  // pair under way is dropped and the run goes on with the report.
  while (!console::inputEnded(console::readTokens(operation, parola))) {
    if (operation != "?") {
      console::printLine("richiesta non valida:", operation, parola);
      continue;
    }
    console::printLine("parola:", parola);
    console::printLine("righe", righeDi(indice.find(parola)));
  }
}

// --- main --------------------------------------------------------------------

#ifdef INDICERIGHE_DEGENERATE_HASH
static WordHash programHash() { return WordHash::oneValue(); }
#else
static WordHash programHash() { return WordHash(drawHashKeys()); }
#endif

/// The answer to a look-up is a string as long as the word's report line,
/// tens of megabytes at most: it must come from the system and go back to
/// it, whatever sizes the heap has seen freed before, or the heap may keep
/// it for the report's peak.
static void takeLongLinesFromTheSystem() { ::mallopt(M_MMAP_THRESHOLD, 256 * 1024); }

/// One heap for every thread. Left to itself the heap gives each thread that
/// allocates an arena of its own, 64 MiB of address space apiece, which made
/// a run on many CPUs need many times the address space of a run on one;
/// the workers ask the heap for little (their large buffers are mapped
/// pages), so they seldom wait for its lock.
static void shareOneHeap() { ::mallopt(M_ARENA_MAX, 1); }

/// Gives the calling thread a table of descriptors of its own, a copy of
/// the one it shares with the workers, which never read or write a file.
/// The system counts a reference on every read and write through a shared
/// table; one write request per report line makes that a sixth of the time
/// of a report of short lines. Without it (the system refuses), the same
/// bytes go out all the same.
static void keepDescriptorsToThisThread() { static_cast<void>(::unshare(CLONE_FILES)); }

int main(int argc, char *argv[]) {
#ifdef INDICERIGHE_PAGE_SIZE
  // A test build that takes the system's pages to be larger, as some
  // kernels make them.
  static_assert(INDICERIGHE_PAGE_SIZE > 0 &&
                (INDICERIGHE_PAGE_SIZE & (INDICERIGHE_PAGE_SIZE - 1)) == 0);
  assumePageSize(INDICERIGHE_PAGE_SIZE);
#endif
  if (argc != 2) {
    console::printLine("Fornire un nome di file");
    return 0;
  }
  const console::OwnedFile file = console::OwnedFile::openForReading(argv[1]);
  if (!file.isOpen()) {
    console::printLine("File non accessibile");
    return 0;
  }
  takeLongLinesFromTheSystem();
  shareOneHeap();
  WorkerTeam team(workersWanted(file.fd()));
  if (team.size() > 0)
    keepDescriptorsToThisThread();
  // One part for each worker, or one for the calling thread alone.
  Indice indice(programHash(), std::max<std::size_t>(team.size(), 1));
  indicizza(file.fd(), indice, team);
  console::printLine("RICERCHE");
  rispondiRichieste(indice);
  console::printLine("TESTO");
  stampaIndice(std::move(indice), team, writeChunk);
  return 0;
} // the file is closed here; the result of the close does not matter
