// The programming file as the transfer holds it, and the digit values.
#include <gtest/gtest.h>

#include <string>

#include "core/ProgrammingFile.h"

namespace brenlow::test {
namespace {

// The order matters here: Reserve makes the room that copy writes into through data(), and Resize
// then states how many of those bytes are held.
FileImage Image(const std::string& text) {
  auto bytes = std::make_shared<FileBytes>();
  EXPECT_TRUE(bytes->Reserve(text.size()));
  text.copy(bytes->data(), text.size());
  bytes->Resize(text.size());
  return bytes;
}

// Reading 3 of the 11 characters leaves exactly 8, so the second read drains the file and the
// third gives 0 without an error.
TEST(ProgrammingFile, ReadsFromThePositionAndRewinds) {
  CProgrammingFile file;
  file.OpenImage(Image(":00000001FF"));
  EXPECT_EQ(file.GetLength(), 11);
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
  // A closed file answers as an empty one, with 0 bytes read and length 0.
  EXPECT_EQ(file.Read(buffer, 1), 0u);
  EXPECT_EQ(file.GetLength(), 0);
}

TEST(FileBytes, GrowingKeepsTheBytesHeld) {
  FileBytes bytes;
  ASSERT_TRUE(bytes.Reserve(3));
  std::string("abc").copy(bytes.data(), 3);
  bytes.Resize(3);
  ASSERT_TRUE(bytes.Reserve(1000));
  EXPECT_EQ(bytes.Capacity(), 1000u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
  ASSERT_TRUE(bytes.Reserve(2));  // never shrinks
  EXPECT_EQ(bytes.Capacity(), 1000u);
}

// The table pins one rule for the whole byte range, not just for digits: up to '9' the value is
// the byte less 48, above it the byte less 55. So ':' is 58 - 55 = 3 and '\t' is 9 - 48 = -39.
// '\xFF' gives 255 - 55 = 200, which shows that the byte is taken as unsigned.
TEST(HexDigitValue, GivesTheValuesTheCheckCountsWith) {
  const struct {
    char ch;
    int value;
  } cases[] = {{'0', 0},  {'9', 9},    {'A', 10},   {'F', 15},    {':', 3},
               {'@', 9},  {'\0', -48}, {'\t', -39}, {'\r', -35},  {'\x1F', -17},
               {'G', 16}, {'a', 42},   {' ', -16},  {'\x7F', 72}, {'\xFF', 200}};
  for (const auto& c : cases) {
    EXPECT_EQ(HexDigitValue(c.ch), c.value)
        << "byte " << static_cast<int>(static_cast<unsigned char>(c.ch));
  }
}

}  // namespace
}  // namespace brenlow::test
