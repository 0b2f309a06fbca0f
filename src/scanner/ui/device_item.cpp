/*
 * Implements the GObject item type that wraps one Device for list models. It has two
 * construct-only string properties, "name" and "display", and a heap-allocated Device that GObject
 * cannot hold as a C++ member. scanner_device_item_init fills all three with empty values.
 * device_item_new then passes both strings to g_object_new, which stores them through
 * set_property, and copies the Device afterwards. finalize deletes the Device and frees both
 * strings.
 */
#include "scanner/ui/device_item.h"

#include <new>

struct _ScannerDeviceItem {
  GObject parent_instance;
  // GObject runs no C++ constructors: built in init, destroyed in finalize.
  scanner::Device* device;
  char* name;
  char* display;
};

G_DEFINE_FINAL_TYPE(ScannerDeviceItem, scanner_device_item, G_TYPE_OBJECT)

namespace {

enum { PROP_0, PROP_NAME, PROP_DISPLAY, N_PROPS };
GParamSpec* props[N_PROPS];

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = SCANNER_DEVICE_ITEM(object);
  switch (id) {
    case PROP_NAME:
      // Construct properties are set after init, so this frees the empty string init stored before
      // keeping an owned copy.
      g_free(self->name);
      self->name = g_value_dup_string(value);
      break;
    case PROP_DISPLAY:
      g_free(self->display);
      self->display = g_value_dup_string(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = SCANNER_DEVICE_ITEM(object);
  switch (id) {
    case PROP_NAME:
      // Reads never yield NULL. A property set to NULL (g_value_dup_string then returns NULL)
      // reads back as "".
      g_value_set_string(value, self->name ? self->name : "");
      break;
    case PROP_DISPLAY:
      g_value_set_string(value, self->display ? self->display : "");
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void finalize(GObject* object) {
  auto* self = SCANNER_DEVICE_ITEM(object);
  // The C++ object was made with new in init, so it needs an explicit delete; GObject only frees
  // the instance memory.
  delete self->device;
  g_free(self->name);
  g_free(self->display);
  G_OBJECT_CLASS(scanner_device_item_parent_class)->finalize(object);
}

}  // namespace

static void scanner_device_item_class_init(ScannerDeviceItemClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  // CONSTRUCT_ONLY means both strings can be given only to g_object_new. STATIC_STRINGS fits
  // because the property names are literals.
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  props[PROP_NAME] = g_param_spec_string("name", nullptr, nullptr, "", flags);
  props[PROP_DISPLAY] = g_param_spec_string("display", nullptr, nullptr, "", flags);
  g_object_class_install_properties(object_class, N_PROPS, props);
}

static void scanner_device_item_init(ScannerDeviceItem* self) {
  // GObject zero-fills the instance and runs no constructors, so the Device is allocated here and
  // every item always has one.
  self->device = new scanner::Device{};
  self->name = g_strdup("");
  self->display = g_strdup("");
}

namespace scanner {

DeviceItem* device_item_new(const Device& device) {
  // The temporary from device.display() lives until the end of this full expression, so its
  // c_str() is still valid while set_property copies it.
  auto* item = SCANNER_DEVICE_ITEM(g_object_new(SCANNER_TYPE_DEVICE_ITEM, "name", device.name.c_str(), "display",
                                                device.display().c_str(), nullptr));
  *item->device = device;
  return item;
}

// The reference points into the item and is valid only while the item is alive.
const Device& device_item_get_device(DeviceItem* item) { return *item->device; }

}  // namespace scanner
