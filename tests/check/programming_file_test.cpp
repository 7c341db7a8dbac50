// The programming file as one snapshot of its bytes, and the digit values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "check/CheckHarness.h"
#include "core/ProgrammingFile.h"

namespace brenlow::test {
namespace {

std::string Bytes(const CProgrammingFile& file) {
  const auto& image = *file.Image();
  return std::string(image.begin(), image.end());
}

TEST(ProgrammingFile, OpenTakesOneSnapshotThatLaterWritesDoNotTouch) {
  TempDir dir;
  std::string content;
  for (int i = 0; content.size() < 3'000'001; ++i) content += static_cast<char>('0' + i % 43);
  const std::string path = dir.Write("fw.hex", content);
  CProgrammingFile file;
  std::string error;
  ASSERT_TRUE(file.Open(path, &error)) << error;
  EXPECT_EQ(file.GetLength(), static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(Bytes(file), content);

  dir.Write("fw.hex", "short");
  std::filesystem::remove(path);
  EXPECT_EQ(Bytes(file), content);
}

TEST(ProgrammingFile, ReadsFromThePositionAndRewinds) {
  TempDir dir;
  CProgrammingFile file;
  ASSERT_TRUE(file.Open(dir.Write("a.hex", ":00000001FF")));
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), ":00");
  EXPECT_EQ(file.GetPosition(), 3);
  EXPECT_EQ(file.Read(buffer, 8), 8u);
  EXPECT_EQ(std::string(buffer, 8), "000001FF");
  EXPECT_EQ(file.Read(buffer, 8), 0u);
  file.SeekToBegin();
  EXPECT_EQ(file.Read(buffer, 1), 1u);
  EXPECT_EQ(buffer[0], ':');
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Read(buffer, 1), 0u);
  EXPECT_EQ(file.GetLength(), 0);
}

TEST(ProgrammingFile, EmptyFileOpensEmpty) {
  TempDir dir;
  CProgrammingFile file;
  ASSERT_TRUE(file.Open(dir.Write("empty.hex", "")));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.GetLength(), 0);
}

TEST(ProgrammingFile, RefusesWhatIsNotAnOrdinaryReadableFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "dir.hex");
  const std::string fifo = (dir.path() / "fifo.hex").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string good = dir.Write("good.hex", ":00000001FF\r\n");
  for (const std::string& path :
       {(dir.path() / "missing.hex").string(), (dir.path() / "dir.hex").string(), fifo,
        std::string()}) {
    SCOPED_TRACE(path);
    CProgrammingFile file;
    ASSERT_TRUE(file.Open(good));
    std::string error;
    EXPECT_FALSE(file.Open(path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(file.IsOpen()) << "a failed open leaves no earlier file open";
  }
}

TEST(HexDigitValue, GivesTheValuesTheCheckCountsWith) {
  const struct {
    char ch;
    int value;
  } cases[] = {{'0', 0},   {'9', 9},     {'A', 10},   {'F', 15},  {':', 3},
               {'@', 9},   {'\0', -48},  {'\t', -39}, {'\r', -35}, {'\x1F', -17},
               {'G', 16},  {'a', 42},    {' ', -16},  {'\x7F', 72}, {'\xFF', 200}};
  for (const auto& c : cases) {
    EXPECT_EQ(HexDigitValue(c.ch), c.value) << "byte " << static_cast<int>(static_cast<unsigned char>(c.ch));
  }
}

}  // namespace
}  // namespace brenlow::test
