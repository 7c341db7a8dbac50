// Throughput of the programming-file check on valid CR LF firmware files of
// 1, 10 and 100 MB: each pass over memory with the vector and the portable
// kernels, and the whole check on a file, both ways it reads (through one
// reused buffer for a check alone, into a kept image for a transfer).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "HexGenerator.h"
#include "core/BrenlowCore.h"
#include "core/FileScan.h"
#include "core/HexScan.h"
#include "midi/NoMidiServices.h"

namespace {

using brenlow::hexscan::Kernel;

// Times the check's two passes over text in memory, the whole check on a file, and the file scan
// alone at several block sizes. Text builds each input once and Files writes it to disk on first
// request, both ahead of the timed loop. SelectKernel makes a kernel choice that outlives the
// benchmark, so the three that call it put Kernel::Best back at the end; BM_ScanBlocks selects
// none and relies on that.
constexpr std::int64_t kMB = 1000 * 1000;

// Adding a size leaves earlier references valid, as std::map does not move its elements. Only
// whole records are added, so a text can fall just short: 1,000,000 gives 22,220 data records, 5
// address records and the end record, 999,998 bytes.
const std::string& Text(std::int64_t bytes) {
  static std::map<std::int64_t, std::string> texts;
  auto it = texts.find(bytes);
  if (it == texts.end())
    it = texts
             .emplace(bytes,
                      brenlow::bench::HexGenerator::Generate(static_cast<std::uint64_t>(bytes)))
             .first;
  return it->second;
}

// The files live in a directory of their own, removed at exit.
class FileDir {
 public:
  FileDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "brenlow-bench-XXXXXX").string();
    // mkdtemp fills in the X's within the string's own buffer; on failure m_path stays empty.
    if (mkdtemp(templ.data()) != nullptr) m_path = templ;
  }
  ~FileDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing out of the destructor.
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  std::string File(std::int64_t bytes) {
    const auto path = m_path / ("fw-" + std::to_string(bytes) + ".hex");
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // handed out.
    if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary) << Text(bytes);
    return path.string();
  }

 private:
  std::filesystem::path m_path;
};

// Made on first use, so a run limited to the memory passes creates no directory.
FileDir& Files() {
  static FileDir dir;
  return dir;
}

class NullDisplay : public brenlow::IDisplay {
 public:
  std::string status;
  void SetStatusText(const std::string& text) override { status = text; }
  void SetStatusTextPairRepeated(const std::string&, const std::string& second,
                                 std::uint64_t times) override {
    // Zero repeats show nothing, so the earlier text stays.
    if (times) status = second;
  }
  void ProgressSetPos(std::int64_t) override {}
  void ProgressSetRange(std::int64_t, std::int64_t) override {}
  void ProgressSetStep(int) override {}
  void ProgressStepIt(std::uint64_t) override {}
  void ShowMessageBox(const std::string&) override {}
};

// On false the run is already marked as skipped, and the caller must return before its timed loop.
// Kernel::Best needs the availability test because the label calls it vector.
bool SelectKernel(benchmark::State& state, const std::string& more = "") {
  const Kernel kernel = state.range(0) == 0 ? Kernel::Best : Kernel::Portable;
  if (kernel == Kernel::Best && !brenlow::hexscan::VectorKernelAvailable()) {
    state.SkipWithError("no vector kernel on this processor");
    return false;
  }
  brenlow::hexscan::UseKernel(kernel);
  state.SetLabel(std::string(kernel == Kernel::Best ? "vector" : "portable") + more);
  return true;
}

void BM_CharacterPass(benchmark::State& state) {
  if (!SelectKernel(state)) return;
  const std::string& text = Text(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(brenlow::hexscan::FindRefusedByte(text.data(), text.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  brenlow::hexscan::UseKernel(Kernel::Best);
}

void BM_RecordPass(benchmark::State& state) {
  if (!SelectKernel(state)) return;
  const std::string& text = Text(state.range(1));
  for (auto _ : state) {
    const auto walk = brenlow::hexscan::WalkRecords(text.data(), text.size());
    // A walk that stopped before the end record would have covered less text than the byte count
    // claims.
    if (walk.end != brenlow::hexscan::WalkEnd::EndRecord) state.SkipWithError("walk did not pass");
    benchmark::DoNotOptimize(walk.records);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  brenlow::hexscan::UseKernel(Kernel::Best);
}

void BM_CheckProgrammingFile(benchmark::State& state) {
  using CheckFor = brenlow::CBrenlowCore::CheckFor;
  const CheckFor purpose = state.range(2) ? CheckFor::Transfer : CheckFor::CheckOnly;
  if (!SelectKernel(state, purpose == CheckFor::Transfer ? ", kept image" : ", reused buffer"))
    return;
  const std::string path = Files().File(state.range(1));
  midi::NoMidiServices mm;
  NullDisplay display;
  brenlow::CBrenlowCore core(mm, display);
  core.m_strFile = path;
  for (auto _ : state) {
    if (core.CheckProgrammingFile(purpose) != 0) state.SkipWithError("check failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
  brenlow::hexscan::UseKernel(Kernel::Best);
}

// The check's reading alone, through one reused buffer of several block
// sizes (kScanBlock is the one the check uses).
void BM_ScanBlocks(benchmark::State& state) {
  const std::string path = Files().File(100 * kMB);
  const auto block = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    brenlow::FileScan scan;
    if (!brenlow::ScanFile(path, brenlow::KeepBytes::No, scan, nullptr, block))
      state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(scan.walk.records);
  }
  state.SetBytesProcessed(state.iterations() * 100 * kMB);
  state.SetLabel(block == brenlow::kScanBlock ? "the check's block" : "");
}

// Gives six runs. The order must match the benchmarks, which read the kernel from range(0), 0
// meaning vector, and the size from range(1).
void KernelsAndSizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t kernel : {0, 1})
    for (std::int64_t size : {1 * kMB, 10 * kMB, 100 * kMB}) b->Args({kernel, size});
  b->ArgNames({"portable", "bytes"})->Unit(benchmark::kMillisecond);
}

// Twelve runs: range(2) is 1 for a kept image and 0 for the reused buffer.
void KernelsSizesAndReading(benchmark::internal::Benchmark* b) {
  for (std::int64_t kernel : {0, 1})
    for (std::int64_t size : {1 * kMB, 10 * kMB, 100 * kMB})
      for (std::int64_t keep : {0, 1}) b->Args({kernel, size, keep});
  b->ArgNames({"portable", "bytes", "keep"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_CharacterPass)->Apply(KernelsAndSizes);
BENCHMARK(BM_RecordPass)->Apply(KernelsAndSizes);
// Wall time: the system's side of reading counts too.
BENCHMARK(BM_CheckProgrammingFile)->Apply(KernelsSizesAndReading)->UseRealTime();
// The multiplier has to be set before Range uses it; the sizes are 16 KiB, 64 KiB, 256 KiB, 1 MiB
// and 4 MiB.
BENCHMARK(BM_ScanBlocks)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 4 << 20)
    ->ArgName("block")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
