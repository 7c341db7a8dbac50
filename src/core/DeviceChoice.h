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
  // The row shown selected, -1 for none.
  int SelectedRow(Side side) const { return m_list[side].selected; }
  // The device the user chose and the list shows, if any.
  std::optional<DeviceKey> Chosen(Side side) const;

  // The user selected `row` (-1: cleared the selection). Ports, and a
  // transfer under way, follow the core's rules; SelectedRow tells what the
  // list shows afterwards.
  void Pick(Side side, int row);

  // Reads both device lists again. Chosen devices still there stay chosen
  // with their ports; a chosen device that went is dropped and said.
  // Not while a transfer runs: the unit's answers come first.
  void Relist();

 private:
  struct List {
    std::vector<DeviceKey> rows;
    int selected = -1;
    int lastRow = -1;  // the row chosen last
  };
  // Puts `names` in the list; false when its chosen entry went.
  static bool Sync(List& list, const std::vector<std::string>& names);
  bool Allowed(List& list);

  CBrenlowCore& m_core;
  List m_list[2];
};

}  // namespace brenlow
