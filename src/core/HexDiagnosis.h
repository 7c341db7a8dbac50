// Plain words for what is wrong with a programming file, and its repair.
// The check's own texts (ProgrammingFileCheck.cpp) stay as they are; these say
// where the fault lies and what to do about it, for faces that have room for
// one more line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/FileScan.h"

namespace brenlow {

struct HexProblem {
  std::int64_t line = 0;    // from 1; 0 when no place can be named
  std::int64_t column = 0;  // byte in the line, from 1; 0 for the whole line
  std::string what;
};

// "line 3, column 12: hex digits must be upper case".
std::string Describe(const HexProblem& problem);

// Why the check refuses the file at `path` (nothing in `problem` when it
// passes): the file is read through one block of `block` bytes, twice (the
// check's passes, then for the place), so the memory is that of a block
// whatever the file's size and wherever the fault lies. False, with the
// reason in `error`, when the file cannot be read or changes meanwhile.
bool DiagnoseFile(const std::string& path, std::optional<HexProblem>& problem, std::string* error,
                  std::size_t block = kScanBlock);

// Rewrites an Intel HEX file, whose lines end in LF or CR LF and whose digits
// are of either case, as the check wants it: upper-case digits, every line
// ended by CR LF, blank lines left out. Refuses, with the first problem and
// nothing in `out`, a file it cannot repair without guessing: a character no
// record holds, a record whose length or checksum does not fit its digits,
// a file without records.
bool NormalizeHex(const char* data, std::size_t size, std::string& out, HexProblem& problem);

}  // namespace brenlow
