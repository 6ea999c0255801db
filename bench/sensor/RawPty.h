#pragma once
// The raw baseline of the sensor benchmarks: a pty pair in raw mode, and whole transfers on it.

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace sensor_bench {

inline bool OpenRawPty(int* master, int* slave) {
  if (::openpty(master, slave, nullptr, nullptr, nullptr) != 0) return false;
  termios tio{};
  ::tcgetattr(*slave, &tio);
  ::cfmakeraw(&tio);
  ::cfsetspeed(&tio, B115200);
  ::tcsetattr(*slave, TCSANOW, &tio);
  return true;
}

// Writes or reads exactly size bytes; false when the pty fails first.
inline bool TransferAll(int fd, uint8_t* bytes, size_t size, bool write) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write ? ::write(fd, bytes + done, size - done) : ::read(fd, bytes + done, size - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace sensor_bench
