#include "indicerighe/threads.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string_view>
#include <system_error>

#include <cerrno>
#include <fcntl.h>   // open, for the cgroup's CPU quota
#include <pthread.h> // pthread_setattr_default_np
#include <sched.h>   // sched_getaffinity
#include <unistd.h>  // read, close

namespace indicerighe {

std::string readSystemFile(const std::string &path) {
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

namespace {

/// The quota of CPU time of a cgroup, in a version of the interface, and
/// where to look for it: the mount of the hierarchy that holds the cpu
/// controller, found in /proc/self/mountinfo, and the cgroup's path in it,
/// found in /proc/self/cgroup.
struct CgroupQuota {
  bool version1;
  std::string directory; // of the cgroup, in the mount; its parents up to the mount's
  std::size_t mountEnd;  // the end of the mount's own directory in `directory`
};

} // namespace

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

std::size_t cpusAllowedByQuota(const std::string &cgroups, const std::string &mountinfo) {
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

std::size_t usableCpus() {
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

WorkerTeam::WorkerTeam(std::size_t wanted) {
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

WorkerTeam::~WorkerTeam() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  taskPosted_.notify_all();
  for (std::thread &thread : threads_)
    thread.join();
}

void WorkerTeam::start(std::function<void(std::size_t)> task, Stoppable *shared) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
    shared_ = shared;
    ++round_;
    running_ = threads_.size();
  }
  taskPosted_.notify_all();
}

void WorkerTeam::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  taskDone_.wait(lock, [this] { return running_ == 0; });
  failure_.rethrow();
}

void WorkerTeam::run(std::size_t i) {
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

} // namespace indicerighe
