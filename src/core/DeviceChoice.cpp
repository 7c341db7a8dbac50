/*
 * Keeps the output and input device lists as sorted rows and remembers each choice as a name plus
 * occurrence, so it survives a re-sort. A pick asks the core before ending a transfer, then passes
 * on the row, name and occurrence. A relist rebuilds both lists, and a choice that is no longer
 * listed is dropped from the core and reported.
 */
#include "core/DeviceChoice.h"

#include <algorithm>
#include <map>

namespace brenlow {

namespace {
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::vector<DeviceKey> KeysOf(const std::vector<std::string>& names) {
  std::vector<DeviceKey> keys;
  std::map<std::string, int> seen;
  // A new name starts at 0 in the map, so A, B, A gives A/0, B/0, A/1.
  for (const std::string& name : names) keys.push_back({name, seen[name]++});
  return keys;
}

std::string EntryText(const DeviceKey& key) {
  // Occurrence 1 reads "Name (2)"; the first keeps its bare name.
  return key.occurrence > 0 ? key.name + " (" + std::to_string(key.occurrence + 1) + ")" : key.name;
}

bool EntryBefore(const std::string& a, const std::string& b) {
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Fold(x) == Fold(y); });
  if (mismatch.first != a.end() && mismatch.second != b.end())
    return static_cast<unsigned char>(Fold(*mismatch.first)) <
           static_cast<unsigned char>(Fold(*mismatch.second));
  if (a.size() != b.size()) return a.size() < b.size();
  // Texts differing only in case still get a fixed order; only identical ones tie.
  return a < b;
}

int DeviceChoice::SelectedRow(Side side) const {
  const List& l = m_list[side];
  if (!l.chosen) return -1;
  const auto it = std::find(l.rows.begin(), l.rows.end(), *l.chosen);
  return it == l.rows.end() ? -1 : static_cast<int>(it - l.rows.begin());
}

// The row becomes a key before the question is asked, since a relist meanwhile may move rows. An
// out-of-range row, such as -1, means no selection.
void DeviceChoice::Pick(Side side, int row) {
  const List& l = m_list[side];
  if (row >= 0 && static_cast<std::size_t>(row) < l.rows.size())
    Pick(side, l.rows[static_cast<std::size_t>(row)]);
  else
    Pick(side, std::nullopt);
}

void DeviceChoice::Pick(Side side, const std::optional<DeviceKey>& key) {
  List& l = m_list[side];
  if (key == l.chosen) return;  // the same device again: nothing changes
  if (!m_core.ConfirmAbandon()) return;
  // The lists may have been read again while the question was open: a device
  // that went meanwhile cannot be chosen.
  std::optional<DeviceKey> picked = key;
  if (picked && std::find(l.rows.begin(), l.rows.end(), *picked) == l.rows.end()) picked.reset();
  l.chosen = picked;
  const int row = SelectedRow(side);
  const std::string name = picked ? picked->name : std::string();
  const int occurrence = picked ? picked->occurrence : -1;
  if (side == Out) m_core.OnSelchangeMidiOut(row, name, occurrence);
  else m_core.OnSelchangeMidiIn(row, name, occurrence);
}

bool DeviceChoice::Sync(List& l, const std::vector<std::string>& names) {
  // Numbered before sorting, because the core counts occurrences in device-number order.
  std::vector<DeviceKey> keys = KeysOf(names);
  std::stable_sort(keys.begin(), keys.end(), [](const DeviceKey& a, const DeviceKey& b) {
    return EntryBefore(EntryText(a), EntryText(b));
  });
  l.rows = std::move(keys);
  // True also when nothing was chosen, so no loss is reported.
  if (!l.chosen || std::find(l.rows.begin(), l.rows.end(), *l.chosen) != l.rows.end()) return true;
  l.chosen.reset();
  return false;
}

void DeviceChoice::Relist() {
  if (m_core.UpdateLocked()) return;
  const bool outStays = Sync(m_list[Out], m_core.ListOutputDevices());
  const bool inStays = Sync(m_list[In], m_core.ListInputDevices());
  // Both lists are synced first, so a double loss gets one message.
  if (!outStays) m_core.DropMidiOut();
  if (!inStays) m_core.DropMidiIn();
  if (!outStays && !inStays) m_core.SayDevicesGone(texts::kBothGone);
  else if (!outStays) m_core.SayDevicesGone(texts::kOutGone);
  else if (!inStays) m_core.SayDevicesGone(texts::kInGone);
}

}  // namespace brenlow
