/*
 * Carries MIDI messages over a non-blocking descriptor, with an eventfd beside it so that a stop
 * request can end the waits. Outgoing messages are encoded and written until the last byte is out;
 * incoming bytes go through the reader into a queue, from which receive() and poll() take the
 * oldest message. When the device fails, its descriptor is closed and the waits go on with the
 * event alone. open() has to come first, since it makes both descriptors.
 */
#include "RawLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace unitemu {
namespace {

timespec timeLeft(Clock::time_point deadline) {
  // A deadline already past becomes zero, because ppoll() refuses a negative time; 1.5 s left
  // gives {1, 500000000}.
  const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
  return {
      static_cast<time_t>(s.count()),
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - s).count())};
}

}  // namespace

RawLink::~RawLink() {
  close();
  // Left open by close(), so that a stop request arriving after it still has a descriptor to write
  // to.
  if (stopEvent_ >= 0) ::close(stopEvent_);
}

bool RawLink::open(std::string& error) {
  stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopEvent_ < 0) {
    error = std::string("cannot make an event: ") + std::strerror(errno);
    return false;
  }
  fd_ = ::open(device_.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open the raw MIDI device '" + device_ + "': " + std::strerror(errno);
    return false;
  }
  // A serial line would otherwise turn CR into LF and swallow control bytes.
  if (::isatty(fd_)) {
    termios t{};
    if (::tcgetattr(fd_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  return true;
}

void RawLink::close() {
  if (fd_ < 0) return;
  if (::isatty(fd_)) ::tcdrain(fd_);  // what was written leaves first
  ::close(fd_);
  fd_ = -1;
}

// The unit then only waits out its timeout, as a unit whose cable was pulled.
// The node is closed at once: the kernel finishes removing a card (and takes
// its sequencer ports away) only once nobody holds the node open.
void RawLink::markGone(const char* why) {
  if (deviceGone_) return;
  deviceGone_ = true;
  std::fprintf(stderr, "brenlow-unit-emulator: the raw device '%s' went away (%s)\n",
               device_.c_str(), why);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string RawLink::readyText() const {
  return "raw device '" + device_ + "' open; choose its card's ports";
}

void RawLink::requestStop(int signal) {
  int none = 0;
  // Only the first signal is kept, and it is stored before the event is raised, so a thread the
  // event wakes finds it set.
  stopSignal_.compare_exchange_strong(none, signal);
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(stopEvent_, &one, sizeof one);
}

void RawLink::send(const Bytes& message) {
  const Bytes bytes = writer_.encode(message);
  std::size_t done = 0;
  while (done < bytes.size() && fd_ >= 0 && !deviceGone_ && !stopped()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The device has no room or a signal interrupted the write; wait for room or a stop, at most
      // a second, then go on from `done`.
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopEvent_, POLLIN, 0}};
      ::poll(fds, 2, 1000);
    } else {
      markGone(std::strerror(errno));  // nothing more can be said
    }
  }
}

bool RawLink::readSome(Clock::time_point deadline) {
  for (;;) {
    if (stopped()) return false;
    pollfd fds[2] = {{stopEvent_, POLLIN, 0}, {fd_, POLLIN, 0}};
    // With the device gone only the first entry, the stop event, is polled, so the call sleeps
    // until the deadline.
    const nfds_t count = fd_ >= 0 && !deviceGone_ ? 2 : 1;
    const timespec left = timeLeft(deadline);
    const int ready = ::ppoll(fds, count, &left, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || stopped()) return false;
    if (count < 2 || fds[1].revents == 0) continue;

    unsigned char buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      markGone(n == 0 ? "it was closed" : std::strerror(errno));
      continue;
    }
    const auto at = Clock::now();
    for (ssize_t i = 0; i < n; ++i)
      if (auto m = reader_.feed(buf[i])) queue_.push_back({std::move(*m), at});
    // The bytes may have ended inside a message; the reader keeps that part and the loop waits for
    // the rest.
    if (!queue_.empty()) return true;
  }
}

std::optional<Incoming> RawLink::receive(Clock::time_point deadline) {
  if (queue_.empty() && !readSome(deadline)) return std::nullopt;
  if (stopped()) return std::nullopt;
  Incoming m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

std::optional<Incoming> RawLink::poll() {
  // A deadline of now makes the wait zero: only what has already arrived is read.
  if (queue_.empty() && !readSome(Clock::now())) return std::nullopt;
  Incoming m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

bool RawLink::waitUntil(Clock::time_point when) {
  for (;;) {
    if (stopped()) return false;
    pollfd fd{stopEvent_, POLLIN, 0};
    const timespec left = timeLeft(when);
    const int ready = ::ppoll(&fd, 1, &left, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    return !stopped();
  }
}

}  // namespace unitemu
