#include "SequencerLink.h"

#include "JackCycleFence.h"

#include <rtmidi/RtMidi.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace unitemu {
namespace {

// How long closing waits for the JACK server to run its cycles.
constexpr auto kFenceLimit = std::chrono::milliseconds(2000);

// RtMidi, libjack and libasound print to stderr while they set up or fail
// (for example when a server is missing); the unit reports its own errors.
class QuietStderr {
 public:
  explicit QuietStderr(bool active) {
    if (!active) return;
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
      ::dup2(devNull, STDERR_FILENO);
      ::close(devNull);
    }
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

bool apiCompiled(RtMidi::Api api) {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// JACK lists "client:port"; ALSA appends the client and port numbers.
std::optional<std::string> findPort(RtMidi& lister, const std::string& wanted) {
  const unsigned count = lister.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    const std::string name = lister.getPortName(i);
    if (name == wanted ||
        (name.size() > wanted.size() && name.compare(0, wanted.size(), wanted) == 0 &&
         name[wanted.size()] == ' '))
      return name;
  }
  return std::nullopt;
}

void onRtMidiError(RtMidiError::Type, const std::string& text, void* self);

}  // namespace

SequencerLink::SequencerLink(Config config) : config_(std::move(config)) {}

SequencerLink::~SequencerLink() { close(); }

std::string SequencerLink::description() const {
  switch (used_) {
    case Api::Jack: return "jack";
    case Api::Alsa: return "alsa";
    case Api::Auto: break;
  }
  return "none";
}

std::string SequencerLink::readyText() const {
  return "choose output '" + inputPortName_ + "' and input '" + outputPortName_ + "'";
}

bool SequencerLink::open(std::string& error) {
  const bool jackBuilt = apiCompiled(RtMidi::UNIX_JACK);
  const bool alsaBuilt = apiCompiled(RtMidi::LINUX_ALSA);
  switch (config_.api) {
    case Api::Jack:
      if (!jackBuilt) {
        error = "this RtMidi was built without JACK";
        return false;
      }
      return openJack(error);
    case Api::Alsa:
      if (!alsaBuilt) {
        error = "this RtMidi was built without ALSA";
        return false;
      }
      return openAlsa(error);
    case Api::Auto: break;
  }
  // A running JACK server wins: on a desktop it bridges the ALSA devices too,
  // and on a machine without sound hardware it is the only MIDI stack. Once a
  // server answers, its errors are the ones to report.
  if (jackBuilt) {
    fence_ = JackCycleFence::open(config_.inName + "-sync", config_.verbose);
    if (fence_) {
      used_ = Api::Jack;
      return openPorts(error);
    }
  }
  if (alsaBuilt) return openAlsa(error);
  error = jackBuilt ? "no JACK server answers, and this RtMidi was built without ALSA"
                    : "this RtMidi was built with neither JACK nor ALSA";
  return false;
}

bool SequencerLink::openJack(std::string& error) {
  fence_ = JackCycleFence::open(config_.inName + "-sync", config_.verbose);
  if (!fence_) {
    error = "no JACK server answers (is JACK_DEFAULT_SERVER set to a running server?)";
    return false;
  }
  used_ = Api::Jack;
  return openPorts(error);
}

bool SequencerLink::openAlsa(std::string& error) {
  used_ = Api::Alsa;
  return openPorts(error);
}

namespace {
void onRtMidiError(RtMidiError::Type type, const std::string& text, void* self) {
  static_cast<SequencerLink*>(self)->noteRtMidiError(
      type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING, text);
}
}  // namespace

void SequencerLink::noteRtMidiError(bool warning, const std::string& text) {
  if (config_.verbose) std::fprintf(stderr, "rtmidi: %s\n", text.c_str());
  if (warning) return;
  std::lock_guard lock(mutex_);
  if (lastRtMidiError_.empty()) lastRtMidiError_ = text;
}

std::string SequencerLink::takeRtMidiError() {
  std::lock_guard lock(mutex_);
  return std::exchange(lastRtMidiError_, std::string());
}

bool SequencerLink::openPorts(std::string& error) {
  const RtMidi::Api api = used_ == Api::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
  try {
    QuietStderr quiet(!config_.verbose);
    in_ = std::make_unique<RtMidiIn>(api, config_.inName, 1000);
    out_ = std::make_unique<RtMidiOut>(api, config_.outName);
  } catch (const RtMidiError& e) {
    error = "cannot open a MIDI client: " + e.getMessage();
    return false;
  }
  // With a callback set RtMidi reports errors instead of printing or throwing.
  in_->setErrorCallback(&onRtMidiError, this);
  out_->setErrorCallback(&onRtMidiError, this);

  // The unit's input is a destination for others, so the output object lists
  // it; its output is a source, listed by the input object.
  const std::string wantIn = config_.inName + ":" + config_.inName;
  const std::string wantOut = config_.outName + ":" + config_.outName;
  if (findPort(*out_, wantIn) || findPort(*in_, wantOut)) {
    error = "a port named '" + (findPort(*out_, wantIn) ? wantIn : wantOut) +
            "' already exists (is another emulator running?)";
    return false;
  }

  in_->ignoreTypes(false, false, false);  // count everything the host sends
  in_->setCallback(&SequencerLink::onMessage, this);
  {
    QuietStderr quiet(!config_.verbose);
    in_->openVirtualPort(config_.inName);
    out_->openVirtualPort(config_.outName);
  }
  if (std::string e = takeRtMidiError(); !e.empty()) {
    error = "cannot open the virtual ports: " + e;
    return false;
  }
  auto inName = findPort(*out_, wantIn);
  auto outName = findPort(*in_, wantOut);
  if (!inName || !outName) {
    error = "the virtual port '" + (inName ? wantOut : wantIn) +
            "' did not appear under that name (was the client renamed?)";
    return false;
  }
  inputPortName_ = *inName;
  outputPortName_ = *outName;
  return true;
}

void SequencerLink::close() {
  if (out_ && fence_) fence_->waitCycles(2, kFenceLimit);  // sent messages reach the host
  if (out_) out_->closePort();
  if (in_) in_->closePort();
  // A JACK output callback that started before closePort() may still use the
  // ring buffers the destructor frees; two more cycles and it has returned.
  if ((in_ || out_) && fence_) fence_->waitCycles(2, kFenceLimit);
  out_.reset();
  in_.reset();
  fence_.reset();
}

void SequencerLink::onMessage(double, std::vector<unsigned char>* message, void* arg) {
  auto* self = static_cast<SequencerLink*>(arg);
  Incoming incoming{*message, Clock::now()};
  {
    std::lock_guard lock(self->mutex_);
    self->queue_.push_back(std::move(incoming));
  }
  self->cv_.notify_all();
}

void SequencerLink::requestStop(int signal) {
  {
    std::lock_guard lock(mutex_);
    if (stopSignal_ == 0) stopSignal_ = signal;
  }
  cv_.notify_all();
}

int SequencerLink::stopSignal() const {
  std::lock_guard lock(mutex_);
  return stopSignal_;
}

bool SequencerLink::waitUntil(Clock::time_point when) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_until(lock, when, [&] { return stopSignal_ != 0; });
}

void SequencerLink::send(const Bytes& message) { out_->sendMessage(&message); }

std::optional<Incoming> SequencerLink::receive(Clock::time_point deadline) {
  Incoming message;
  {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return stopSignal_ != 0 || !queue_.empty(); });
    if (stopSignal_ != 0 || queue_.empty()) return std::nullopt;
    message = std::move(queue_.front());
    queue_.pop_front();
  }
  return message;
}

std::optional<Incoming> SequencerLink::poll() {
  Incoming message;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    message = std::move(queue_.front());
    queue_.pop_front();
  }
  return message;
}

}  // namespace unitemu
