#pragma once
// Night reading: page pixels with their lightness exchanged and their hue kept, so that white
// paper turns dark, black text turns light and pictures stay recognisable. Only what the
// screen shows passes through here; print, export and the tools keep the document's colours.

#include <QHash>
#include <QImage>
#include <QRgb>

namespace tovrin {

// One colour in Night: lightness (max + min) / 2 mirrored, hue and chroma kept, then squeezed
// into a range whose ends are a dark paper and a soft, not glaring, ink. Alpha is kept.
QRgb nightColor(QRgb color);

// The whole image through nightColor (premultiplied sources are unpremultiplied first).
QImage nightImage(const QImage& source);

// Night copies of page images, made once per source image and let go with it.
class NightImages {
 public:
  QImage shown(int pageNumber, const QImage& source);
  // Forgets the copies of pages not in keep (the pages whose images are still cached).
  template <typename Keep>
  void prune(const Keep& keep) {
    for (auto it = copies_.begin(); it != copies_.end();) {
      if (keep(it.key())) ++it;
      else it = copies_.erase(it);
    }
  }
  void clear() { copies_.clear(); }
  qsizetype size() const { return copies_.size(); }

 private:
  struct Copy {
    qint64 sourceKey = 0;
    QImage image;
  };
  QHash<int, Copy> copies_;
};

}  // namespace tovrin
