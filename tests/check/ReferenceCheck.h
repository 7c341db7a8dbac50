// The programming-file check written the plain way: one byte at a time, one
// bar step per byte, both record texts at every record, the digit value
// computed here again. The product's check must do exactly what this does;
// the tests and the fuzzer hold it against this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/Display.h"

namespace brenlow::test {

// `file` is the bytes of the file, or nothing when it cannot be opened.
// `strMsg` is the message buffer, kept from one check to the next.
// Returns 0 for pass, 1 for fail.
inline int ReferenceCheck(const std::optional<std::vector<char>>& file, const std::string& name,
                          std::string& strMsg, IDisplay& display) {
  auto format = [](const char* fmt, long long a, long long b) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b);
    return std::string(text);
  };
  auto digit = [](char ch) {
    int v = static_cast<unsigned char>(ch) - '0';
    if (v >= 10) v -= 7;
    return v;
  };

  display.SetStatusText("Opening Programming File");
  display.ProgressSetPos(50);
  if (!file) {
    strMsg = "Could not open " + name;
    display.ShowMessageBox(strMsg);
    return 1;
  }
  const std::vector<char>& bytes = *file;
  const std::int64_t n = static_cast<std::int64_t>(bytes.size());
  std::int64_t pos = 0;

  display.ProgressSetPos(100);
  display.ProgressSetStep(1);
  display.SetStatusText("Checking File Data Integrity");
  display.ProgressSetPos(0);
  display.ProgressSetRange(0, n);

  for (std::int64_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    display.ProgressStepIt(1);
    if (c > 'F' || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40)) return 1;
  }

  display.SetStatusText("CheckSumming for Invalid Records");
  display.ProgressSetPos(0);
  pos = 0;
  long long recordCount = 0;
  int recordLength = 0;

  // A pair needs two bytes; at the end of the file there is none to read.
  auto readHexByte = [&](int& value) {
    if (n - pos < 2) return false;
    const char first = bytes[pos++];
    const char second = bytes[pos++];
    value = 16 * digit(first) + digit(second);
    return true;
  };

  for (;;) {
    if (pos >= n) return 0;
    display.SetStatusText("Checking for Invalid Records");
    display.SetStatusText(strMsg);
    const char marker = bytes[pos++];
    if (marker != ':') {
      strMsg = format("Could not Find Record Marker expected at Byte %lld RecLen= %lld", pos,
                      recordLength);
      display.SetStatusText(strMsg);
      return 1;
    }
    ++recordCount;
    unsigned char sum = 0;
    auto checksumFailed = [&](int expected) {
      strMsg = format("CheckSum FAILED! Record %lld Checksum Value = %llx", recordCount, expected);
      display.SetStatusText(strMsg);
      return 1;
    };
    // Cut short by the end: fail with the checksum of the pairs read so far.
    auto cut = [&] { return checksumFailed((0xFF - sum + 1) % 256); };

    if (!readHexByte(recordLength)) return cut();
    sum = static_cast<unsigned char>(recordLength);
    int value = 0;
    if (!readHexByte(value)) return cut();
    sum = static_cast<unsigned char>(sum + value);
    if (!readHexByte(value)) return cut();
    sum = static_cast<unsigned char>(sum + value);
    int type = 0;
    if (!readHexByte(type)) return cut();
    sum = static_cast<unsigned char>(sum + type);
    if (type == 1) {
      display.SetStatusText("Found End of File");
      return 0;
    }
    for (int i = 0; i < recordLength; ++i) {
      if (!readHexByte(value)) return cut();
      sum = static_cast<unsigned char>(sum + value);
    }
    const int expected = (0xFF - sum + 1) % 256;
    int checksum = 0;
    if (!readHexByte(checksum)) return cut();
    if (checksum != expected) return checksumFailed(expected);
    // The line end: two bytes dropped, whatever they are (fewer at the end).
    for (int i = 0; i < 2 && pos < n; ++i) ++pos;
  }
}

}  // namespace brenlow::test
