// The dialog's device lists without widgets: which devices each list offers,
// in the order the list shows them, which entry is chosen, and what a pick or
// a re-reading of the devices does to the core. The Qt dialog shows this
// state; the simulation in tests/sim drives it directly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/BrenlowCore.h"

namespace brenlow {

// A device as a list entry names it: its name and which of the devices of
// that name it is (0 for the first, in device-number order).
struct DeviceKey {
  std::string name;
  int occurrence = 0;
  bool operator==(const DeviceKey&) const = default;
};

// The keys of devices listed by name in device-number order.
std::vector<DeviceKey> KeysOf(const std::vector<std::string>& names);
// The entry's text: the name, and " (2)", " (3)"... for a second, third device
// of one name.
std::string EntryText(const DeviceKey& key);
// The lists' order: without regard to case, as Windows list boxes sort, and
// entries equal but for case by their exact text.
bool EntryBefore(const std::string& a, const std::string& b);

class DeviceChoice {
 public:
  enum Side { Out = 0, In = 1 };

  explicit DeviceChoice(CBrenlowCore& core) : m_core(core) {}

  // The entries of one list, sorted as shown (a row is an index here).
  const std::vector<DeviceKey>& Rows(Side side) const { return m_list[side].rows; }
  // The row shown selected, -1 for none: the chosen device's row in the
  // list as it is now.
  int SelectedRow(Side side) const;
  // The device the user chose and the list shows, if any.
  const std::optional<DeviceKey>& Chosen(Side side) const { return m_list[side].chosen; }

  // The user selected `row` (-1: cleared the selection). The same device
  // again changes nothing. (Whether to ask first, during a transfer, is the
  // dialog model's.)
  void Pick(Side side, int row);
  // The same, by the entry's device (nullopt: no selection).
  void Pick(Side side, const std::optional<DeviceKey>& key);

  // Reads both device lists again. Chosen devices still there stay chosen
  // with their ports; a chosen device that went is dropped and said, and
  // chosen again (said too) when it comes back under its name before the
  // user chose another. Not while a transfer runs: the unit's answers come first.
  void Relist();

 private:
  // A choice is a device, never a row: rows move whenever a device comes or
  // goes, so they are worked out again from the choice at every re-list.
  struct List {
    std::vector<DeviceKey> rows;
    std::optional<DeviceKey> chosen;
    std::optional<DeviceKey> awaited;  // chosen, then gone
  };
  enum class Change { None, Gone, Back };
  // Puts `names` in the list: its chosen device gone (the choice dropped and
  // awaited), or the awaited one back (chosen again), or neither.
  static Change Sync(List& list, const std::vector<std::string>& names);

  CBrenlowCore& m_core;
  List m_list[2];
};

}  // namespace brenlow
