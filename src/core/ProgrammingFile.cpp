#include "core/ProgrammingFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/FileSource.h"

namespace brenlow {

bool FileBytes::Reserve(std::size_t capacity) {
  if (capacity <= m_capacity) return true;
  // Not value-initialised: the file's bytes overwrite the memory anyway, and
  // zeroing a large image first would cost as much as reading it.
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[capacity]);
  if (!bytes) return false;
  // Faulting in small pages is most of the time a large image takes to fill.
  HintLargePages(bytes.get(), capacity);
  if (m_size > 0) std::memcpy(bytes.get(), m_bytes.get(), m_size);
  m_bytes = std::move(bytes);
  m_capacity = capacity;
  return true;
}

void CProgrammingFile::OpenImage(FileImage image) {
  m_image = std::move(image);
  m_pos = 0;
}

void CProgrammingFile::Close() {
  m_image.reset();
  m_pos = 0;
}

std::int64_t CProgrammingFile::GetLength() const {
  return m_image ? static_cast<std::int64_t>(m_image->size()) : 0;
}

std::size_t CProgrammingFile::Read(void* buffer, std::size_t count) {
  if (!m_image || m_pos >= m_image->size()) return 0;
  const std::size_t n = std::min(count, m_image->size() - m_pos);
  std::memcpy(buffer, m_image->data() + m_pos, n);
  m_pos += n;
  return n;
}

int HexDigitValue(char ch) {
  int value = static_cast<unsigned char>(ch) - '0';
  if (value >= 10) value -= 7;
  return value;
}

}  // namespace brenlow
