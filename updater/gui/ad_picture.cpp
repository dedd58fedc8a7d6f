// The recommendation picture: its size is read from the file's header before anything is decoded.
#include "updater/gui/ad_picture.h"

#include <QImage>
#include <QImageReader>

#include "shared/log/log.h"

bool ad_picture_fits(const QString& path) {
  QImageReader reader(path);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || size.width() > kAdPictureMaxSize.width() ||
      size.height() > kAdPictureMaxSize.height()) {
    log_printf("Recommendation picture refused: %d x %d pixels, the page shows at most %d x %d.\n", size.width(),
               size.height(), kAdPictureMaxSize.width(), kAdPictureMaxSize.height());
    return false;
  }
  // Within that size a whole decode is cheap, and shows that the file is a picture indeed.
  const QImage picture = reader.read();
  return !picture.isNull() && picture.size() == size;
}
