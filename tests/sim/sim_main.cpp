// Runs the simulation: one seed with its trace, a count of seeds, as many as
// fit in a time, or the named regression seeds. A failing seed prints the
// line that replays it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/CliWorld.h"
#include "sim/Regressions.h"
#include "sim/World.h"

namespace {

// Writes to standard error, so standard output carries only results. Its callers in main then
// return 2, which a script can tell from the 1 that a broken invariant gives.
void Usage() {
  std::fprintf(stderr,
               "usage: brenlow-sim [--cli] --seed N [--trace]\n"
               "       brenlow-sim [--cli] [--first N] [--count N] [--seconds S]\n"
               "       brenlow-sim --regressions\n"
               "--cli: the command line's world (brenlow-cli update) instead of the dialog's\n");
}

// Set while main reads the arguments; it picks the world in RunOne, the replay line's flag in
// Report and the closing summary.
bool g_cli = false;  // --cli: the command line's world

// Gives back `r.ok` and prints only on failure, so a passing run's line is left to the caller.
// `name` goes after the seed when a named regression fails.
bool Report(const char* self, std::uint64_t seed, const brenlow::sim::RunResult& r,
            const char* name = nullptr) {
  if (r.ok) return true;
  std::printf("FAIL seed %llu%s%s: %s\n  replay: %s%s --seed %llu --trace\n",
              static_cast<unsigned long long>(seed), name ? " " : "", name ? name : "",
              r.violation.c_str(), self, g_cli ? " --cli" : "", static_cast<unsigned long long>(seed));
  return false;
}

brenlow::sim::RunResult RunOne(std::uint64_t seed, bool trace) {
  return g_cli ? brenlow::sim::RunCliSchedule(seed, trace)
               : brenlow::sim::RunSchedule(seed, trace);
}

}  // namespace

// Once the arguments are read, the modes are tried in order: the regressions first, then a single
// seed, then a stretch of seeds. An earlier mode returns before the later ones' options matter.
int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  std::uint64_t first = 0, count = 0;
  double seconds = 0;
  bool trace = false, regressions = false, haveSeed = false, haveFirst = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Null at the last argument, so an option that needs a value and has none falls through to the
    // usage text.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--trace") trace = true;
    else if (a == "--cli") g_cli = true;
    else if (a == "--regressions") regressions = true;
    else if ((a == "--seed" || a == "--first") && v) {
      first = std::strtoull(v, nullptr, 10);
      // Both options fill `first`, and the later one decides the mode: `--seed 5 --first 9` runs a
      // stretch from 9.
      haveSeed = a == "--seed";
      haveFirst = true;
      ++i;
    } else if (a == "--count" && v) count = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--seconds" && v) seconds = std::atof(argv[++i]);
    else return Usage(), 2;
  }
  if (regressions) {
    int failed = 0;
    // A failure does not stop the loop, so one run reports every broken regression.
    for (const auto& r : brenlow::sim::kRegressions) {
      const auto result = brenlow::sim::RunSchedule(r.seed, false);
      if (!Report(argv[0], r.seed, result, r.name)) ++failed;
      else std::printf("ok   %-40s seed %llu (%d steps)\n", r.name,
                       static_cast<unsigned long long>(r.seed), result.steps);
    }
    return failed ? 1 : 0;
  }
  if (haveSeed) {
    const auto result = RunOne(first, trace);
    if (!Report(argv[0], first, result)) return 1;
    std::printf("ok seed %llu (%d steps)\n", static_cast<unsigned long long>(first), result.steps);
    return 0;
  }
  // Zero means no bound for either option, so at least one must be set or the stretch would have
  // no planned end.
  if (!count && seconds <= 0) return Usage(), 2;
  // Without --first, a new stretch of seeds each run, printed so it can be repeated.
  if (!haveFirst)
    first = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) % 1000000000000ull;
  const auto start = Clock::now();
  // The cast is needed because a duration in fractional seconds does not convert implicitly to the
  // clock's whole ticks.
  const auto until = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(seconds));
  std::uint64_t ran = 0, failed = 0;
  brenlow::sim::RunResult::Reached reached;
  std::uint64_t withStart = 0, withConfirm = 0, withDone = 0, withConfirmInCheck = 0, withQuestion = 0;
  // With both bounds, whichever comes first.
  for (std::uint64_t seed = first;
       (!count || ran < count) && (seconds <= 0 || Clock::now() < until); ++seed, ++ran) {
    const auto result = RunOne(seed, false);
    // Each comparison adds 0 or 1, so these count schedules, not events: one with three start
    // requests adds 1.
    withStart += result.reached.starts > 0;
    withConfirm += result.reached.confirmed > 0;
    withDone += result.reached.done > 0;
    withConfirmInCheck += result.reached.confirmInCheck > 0;
    withQuestion += result.reached.questions > 0;
    // Summed as events, unlike the counts above.
    reached.leftAsked += result.reached.leftAsked;
    // `failed` rises only when Report returns false, and the twentieth failure ends the stretch.
    if (!Report(argv[0], seed, result) && ++failed >= 20) {
      // The break skips the loop's own increment: a stop on the 50th schedule finds `ran` at 49.
      ++ran;
      break;
    }
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%llu schedules from seed %llu in %.1f s (%.0f per second), %llu failed\n",
              static_cast<unsigned long long>(ran), static_cast<unsigned long long>(first), took,
              ran / (took > 0 ? took : 1), static_cast<unsigned long long>(failed));
  // The command line's world is summed up by its exit statuses, and returns before the dialog's
  // counts are printed.
  if (g_cli) {
    std::printf("exit statuses:");
    for (const auto& [rc, n] : brenlow::sim::CliExitStatusCounts())
      std::printf(" %d: %llu", rc, static_cast<unsigned long long>(n));
    std::printf("\n");
    return failed ? 1 : 0;
  }
  // What the schedules reached: a stretch that never gets there tests nothing there.
  std::printf("reached: a start request in %llu, the unit's confirmation in %llu, success in %llu, "
              "a confirmation during a repeated press's check in %llu, a question in %llu; "
              "left by Yes %d times\n",
              static_cast<unsigned long long>(withStart), static_cast<unsigned long long>(withConfirm),
              static_cast<unsigned long long>(withDone),
              static_cast<unsigned long long>(withConfirmInCheck),
              static_cast<unsigned long long>(withQuestion), reached.leftAsked);
  return failed ? 1 : 0;
}
