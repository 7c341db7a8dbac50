#include "cli/Options.h"

#include <cstring>

namespace brenlow::cli {

ParsedOptions ParseOptions(const std::vector<std::string>& args, const std::string& shorts,
                           const option* longs) {
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back("brenlow-cli");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  ParsedOptions parsed;
  // A leading ':' reports a missing value apart from an unknown option; our
  // own texts replace getopt's (opterr = 0). optind = 0 starts afresh.
  const std::string optstring = ":" + shorts;
  opterr = 0;
  optind = 0;
  const int argc = static_cast<int>(storage.size());
  for (;;) {
    const int c = getopt_long(argc, argv.data(), optstring.c_str(), longs, nullptr);
    if (c == -1) break;
    const std::string given = argv[optind - 1];
    if (c == '?') {
      const bool isLong = given.rfind("--", 0) == 0;
      const std::string name = given.substr(0, given.find('='));
      if (isLong && given.find('=') != std::string::npos && optopt != 0)
        parsed.error = "option '" + name + "' takes no value";
      else if (isLong || optopt == 0) parsed.error = "unknown option '" + name + "'";
      else parsed.error = std::string("unknown option '-") + static_cast<char>(optopt) + "'";
      return parsed;
    }
    // mingw's getopt_long answers ':' where glibc answers '?' for a value
    // given to an option that takes none ("--trace=x"); both say the same.
    const bool valueForAFlag =
        c == ':' && given.rfind("--", 0) == 0 && given.find('=') != std::string::npos;
    if (valueForAFlag) {
      parsed.error = "option '" + given.substr(0, given.find('=')) + "' takes no value";
      return parsed;
    }
    if (c == ':') {
      std::string name = given;
      if (optopt != 0 && given.rfind("--", 0) != 0)
        name = std::string("-") + static_cast<char>(optopt);
      parsed.error = "option '" + name + "' needs a value";
      return parsed;
    }
    parsed.options.emplace_back(c, optarg ? optarg : "");
  }
  for (int i = optind; i < argc; ++i) parsed.operands.push_back(argv[i]);
  return parsed;
}

}  // namespace brenlow::cli
