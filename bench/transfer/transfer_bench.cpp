// Host turnaround per character: from the entry of the input callback (on the
// MIDI driver's thread) for a byte request to the return of the short-message
// send that answers it (on the owning thread). Runs the command-line update
// path, over the fake layer with a unit on a thread of its own, or over real
// ports (JACK) against a unit emulator. Prints median and 99th percentile.
//
//   brenlow_transfer_bench fake [CHARACTERS]
//   brenlow_transfer_bench ports OUT IN FILE
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "fake/FakeMidiServices.h"
#include "midi/SystemMidiServices.h"
#include "support/FakeUnit.h"
#include "TimingMidiServices.h"

namespace {

using namespace bench;

int RunUpdate(IMidiServices& mm, const std::string& out, const std::string& in,
              const std::string& file) {
  std::ostringstream sink;
  const int rc = brenlow::cli::Run({"update", "--out", out, "--in", in, file, "--timeout", "600"},
                                   &mm, brenlow::cli::Streams{sink, std::cerr, false});
  if (rc != 0) std::cerr << sink.str();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "fake";
  if (mode == "fake") {
    const std::size_t chars = argc > 2 ? std::stoul(argv[2]) : 100000;
    const std::string path = "/tmp/brenlow-transfer-bench.hex";
    std::ofstream(path, std::ios::binary) << MakeHex(chars);
    brenlow::test::FakeMidiServices fake;
    fake.outDevices = {{"unit"}};
    fake.inDevices = {{"unit"}};
    TimingMidiServices timing(fake);
    brenlow::test::FakeUnit unit(fake, {});
    const int rc = RunUpdate(timing, "unit", "unit", path);
    std::remove(path.c_str());
    return Report("fake layer", timing.samplesUs, rc);
  }
  if (mode == "ports" && argc == 5) {
    SystemMidiServices rt;
    TimingMidiServices timing(rt);
    const int rc = RunUpdate(timing, argv[2], argv[3], argv[4]);
    return Report("real ports", timing.samplesUs, rc);
  }
  std::cerr << "usage: brenlow_transfer_bench fake [CHARACTERS] | ports OUT IN FILE\n";
  return 2;
}
