// Command-line options through getopt_long, as the neighbouring tools read
// them: "--opt=value" and "--opt value", short options, "--" ends options,
// options and operands in any order.
#pragma once

#include <getopt.h>

#include <string>
#include <utility>
#include <vector>

namespace brenlow::cli {

struct ParsedOptions {
  std::vector<std::pair<int, std::string>> options;  // (val, argument) in order given
  std::vector<std::string> operands;
  std::string error;  // set when the command line is not understood
};

// Parses `args` (no program or command name); `shorts` and `longs` as for
// getopt_long (`longs` ends with a zeroed entry). Reentrant as callers use it:
// one parse at a time, each from a clean start.
ParsedOptions ParseOptions(const std::vector<std::string>& args, const std::string& shorts,
                           const option* longs);

}  // namespace brenlow::cli
