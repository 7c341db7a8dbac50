// The dialog's lists, shared by the files that build and refresh them: what
// an entry carries (the exact name, which device of that name), how the lists
// sort, and how a selection is handed to the core.
#pragma once

#include <QByteArray>
#include <QListWidget>
#include <QListWidgetItem>
#include <QString>

#include "core/DialogTexts.h"

#include <string>
#include <utility>

#include "core/DeviceChoice.h"

namespace brenlow::gui {

using dialog::kDeviceRefreshMs;

// An entry's data: the exact name it came from and, for a device, which of the
// devices of that name it is (0 for the first, in device-number order).
constexpr int kNameRole = Qt::UserRole;
constexpr int kOccurrenceRole = Qt::UserRole + 1;
// Why a file entry is shown but not offered ("is read-only"); none when it is.
constexpr int kNotOfferedRole = Qt::UserRole + 2;

// A list's selection as the core takes it: the row in the sorted list (-1 for
// none), the entry's name exactly as it was added, and its occurrence.
struct Selection {
  int sel = -1;
  std::string text;
  int occurrence = -1;
};

inline Selection CurrentSelection(const QListWidget* list) {
  const QList<QListWidgetItem*> items = list->selectedItems();
  if (items.isEmpty()) return {};
  QListWidgetItem* item = items.first();
  const QVariant occurrence = item->data(kOccurrenceRole);
  return {list->row(item), item->data(kNameRole).toByteArray().toStdString(),
          occurrence.isValid() ? occurrence.toInt() : -1};
}

// The device an entry names.
inline DeviceKey KeyOf(const QListWidgetItem* item) {
  return {item->data(kNameRole).toByteArray().toStdString(), item->data(kOccurrenceRole).toInt()};
}

// A list entry. The lists sort without regard to case, as Windows list boxes
// do, and the same way whatever the locale (entries equal but for case go by
// the exact text).
class ListEntry : public QListWidgetItem {
 public:
  using QListWidgetItem::QListWidgetItem;
  bool operator<(const QListWidgetItem& other) const override {
    const int c = text().compare(other.text(), Qt::CaseInsensitive);
    return c != 0 ? c < 0 : text() < other.text();
  }
};

// Entries keep the exact bytes they came from (a device name, a file name in
// the file system's encoding), so the core gets back what it listed.
inline QListWidgetItem* AddEntry(QListWidget* list, const QString& text, const QByteArray& bytes) {
  auto* item = new ListEntry(text);
  item->setData(kNameRole, bytes);
  item->setToolTip(text);
  list->addItem(item);
  return item;
}

// A second device of one name shows as "Name (2)", a third as "Name (3)".
inline void AddDevice(QListWidget* list, const DeviceKey& key) {
  AddEntry(list, QString::fromStdString(EntryText(key)), QByteArray::fromStdString(key.name))
      ->setData(kOccurrenceRole, key.occurrence);
}

}  // namespace brenlow::gui
