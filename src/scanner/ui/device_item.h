// DeviceItem: the item type of the scanner dropdown's list model. It wraps
// one Device and shows its name and display text as properties.
#pragma once

#include <glib-object.h>

#include "scanner/device/backend.h"

G_BEGIN_DECLS
#define SCANNER_TYPE_DEVICE_ITEM (scanner_device_item_get_type())
G_DECLARE_FINAL_TYPE(ScannerDeviceItem, scanner_device_item, SCANNER, DEVICE_ITEM, GObject)
G_END_DECLS

namespace scanner {

using DeviceItem = ScannerDeviceItem;

// A new item (full reference) with "name" and "display" copied from `device`.
DeviceItem* device_item_new(const Device& device);
// The wrapped record; items never change after construction.
const Device& device_item_get_device(DeviceItem* item);

}  // namespace scanner
