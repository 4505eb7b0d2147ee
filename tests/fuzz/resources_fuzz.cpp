// Fuzz target for the resource bundle's reader: any text is read or refused
// with a line number, and what is read holds together.
#include "platform/ui/resources.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

int Depth(const MenuTemplateItem& m) {
  int d = 0;
  for (const auto& i : m.items)
    if (i.popup) d = std::max(d, Depth(i) + 1);
  return d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CResourceBundle b;
  std::string error;
  // Picture files are looked for in a folder that holds none.
  if (!b.Parse(text, &error, "/nonexistent")) {
    Check(error.compare(0, 5, "line ") == 0);
    return 0;
  }
  for (int id = 1; id <= 65535; id += (id < 400 ? 1 : 97)) {
    if (const DialogTemplate* d = b.FindDialog(id)) {
      Check(d->rect.right >= d->rect.left && d->rect.bottom >= d->rect.top);
      for (const auto& c : d->controls) Check(c.rect.right >= c.rect.left && c.rect.bottom >= c.rect.top);
    }
    if (const MenuTemplateItem* m = b.FindMenu(id)) Check(Depth(*m) < kMaxMenuDepth);
    for (ResourceType t : {kResBitmap, kResIcon, kResPng})
      if (const PictureResource* p = b.FindPicture(t, id))
        Check(p->width > 0 && p->height > 0 &&
              p->pixels.size() == static_cast<size_t>(p->width) * static_cast<size_t>(p->height));
  }
  return 0;
}
