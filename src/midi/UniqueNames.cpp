/*
 * Makes repeated port names distinct by testing each candidate against the results so far.
 */
#include <algorithm>

#include "midi/Transport.h"

namespace midi::transport {

std::vector<std::string> UniqueNames(const std::vector<std::string>& names) {
  std::vector<std::string> unique;
  unique.reserve(names.size());
  for (const std::string& name : names) {
    std::string candidate = name;
    // A suffixed name may itself be taken: "A (2)", "A", "A" becomes "A (2)", "A", "A (3)".
    for (int n = 2; std::find(unique.begin(), unique.end(), candidate) != unique.end(); ++n)
      candidate = name + " (" + std::to_string(n) + ")";
    unique.push_back(std::move(candidate));
  }
  return unique;
}

}  // namespace midi::transport
