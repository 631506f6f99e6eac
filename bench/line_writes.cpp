// The floor under indicerighe's report: writes a file to standard output a
// line at a time, one write request per line, as the program must hand over
// its lines, and does nothing else. Given the program's own output, it makes
// the same number of writes of the same lengths.
//
// Usage: line_writes FILE
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: line_writes FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0)
    return 0;
  // Mapped, so that reading the file costs no copy beside the writes.
  void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  const char *line = static_cast<const char *>(mapped);
  const char *const end = line + size;
  while (line < end) {
    const auto *feed =
        static_cast<const char *>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    const char *const next = feed == nullptr ? end : feed + 1;
    for (const char *rest = line; rest < next;) {
      const ssize_t written = ::write(STDOUT_FILENO, rest, static_cast<std::size_t>(next - rest));
      if (written <= 0)
        return 1;
      rest += written;
    }
    line = next;
  }
  return 0;
}
