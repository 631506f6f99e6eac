// File: console/file.h
// Owning a descriptor opened for reading: the move-only owner that a program
// holds while a FileScanner or a reader borrows the descriptor.
#ifndef CONSOLE_FILE_H
#define CONSOLE_FILE_H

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
