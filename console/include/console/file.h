// File: console/file.h
// Owning a descriptor opened for reading: the move-only owner that a program
// holds while a FileScanner or a reader borrows the descriptor.
#ifndef CONSOLE_FILE_H
#define CONSOLE_FILE_H

// The headers are C++20 throughout (std::span, concepts); an older standard
// would fail further down with errors that do not say why.
#if __cplusplus < 202002L
#error "console needs C++20: compile with -std=c++20 or later"
#endif

namespace console {

/// Owns one descriptor opened for reading; -1 when the open failed. The
/// destructor closes it once and disregards the outcome.
class OwnedFile {
public:
  static OwnedFile openForReading(const char *path);
  OwnedFile() = default;
  OwnedFile(OwnedFile &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedFile &operator=(OwnedFile &&other) noexcept;
  OwnedFile(const OwnedFile &) = delete;
  OwnedFile &operator=(const OwnedFile &) = delete;
  ~OwnedFile();

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

private:
  explicit OwnedFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

} // namespace console

#endif // CONSOLE_FILE_H
