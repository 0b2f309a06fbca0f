// Images lent to GdkPixbuf without a copy.
#include "scanner/ui/pixbuf.h"

#include "scanner/image/ops.h"

namespace scanner {

namespace {
void release_buffer(gpointer keep) { delete static_cast<PixelBuffer*>(keep); }
}  // namespace

GdkPixbuf* image_to_pixbuf(const ImagePtr& image) {
  ImagePtr rgb = image->kind() == PixelKind::RGB8 || image->kind() == PixelKind::RGBA8 ? image : to_rgb(image);
  const bool alpha = rgb->kind() == PixelKind::RGBA8;
  // Images never change, so the pixel buffer can share the image's memory
  // instead of copying it; the bytes keep that memory alive.
  GBytes* bytes = g_bytes_new_with_free_func(rgb->data(), rgb->size_bytes(), release_buffer, new PixelBuffer(rgb->buffer()));
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, alpha, 8, rgb->width(), rgb->height(),
                                                static_cast<int>(rgb->stride()));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace scanner
