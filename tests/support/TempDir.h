// A fresh temporary folder for a test's real files, removed with the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace brenlow::test {

class TempDir {
 public:
  // A new folder of a random name: create_directory fails on one that
  // exists, so no other test or program can own it (as mkdtemp, on every
  // system).
  TempDir() {
    namespace fs = std::filesystem;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = "brenlow-test-";
      for (int i = 0; i < 10; ++i) name += kLetters[rng() % (sizeof kLetters - 1)];
      std::error_code ec;
      if (fs::create_directory(base / name, ec)) {
        m_path = base / name;
        return;
      }
      if (ec) throw std::runtime_error("cannot make a folder in " + base.string() + ": " + ec.message());
    }
    throw std::runtime_error("no free folder name in " + base.string());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  // Writes `bytes` as the whole file `name` in the folder; its full path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const auto file = m_path / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file.string();
  }

 private:
  std::filesystem::path m_path;
};

// Makes `folder` the working folder for the object's life.
class WorkingIn {
 public:
  explicit WorkingIn(const std::filesystem::path& folder)
      : m_saved(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingIn() {
    std::error_code ec;
    std::filesystem::current_path(m_saved, ec);
  }
  WorkingIn(const WorkingIn&) = delete;
  WorkingIn& operator=(const WorkingIn&) = delete;

 private:
  std::filesystem::path m_saved;
};

}  // namespace brenlow::test
