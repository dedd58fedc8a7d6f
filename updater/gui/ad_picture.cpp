// The recommendation picture: its size is read from the file's header before anything is decoded.
#include "updater/gui/ad_picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <climits>

#include "platform/files/file_view.h"
#include "shared/log/log.h"

QImage load_ad_picture(const std::string& path) {
  platform::FileView file;
  if (file.open(path) != platform::FileViewResult::ok || file.data() == nullptr) {
    log_printf("Recommendation picture refused: %s is no readable file.\n", path.c_str());
    return QImage();
  }
  // The mapped bytes are read in place; the decoded picture owns its pixels and outlives the mapping.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()),
                                             static_cast<int>(std::min<std::size_t>(file.size(), INT_MAX)));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || size.width() > kAdPictureMaxSize.width() ||
      size.height() > kAdPictureMaxSize.height()) {
    log_printf("Recommendation picture refused: %d x %d pixels, the page shows at most %d x %d.\n", size.width(),
               size.height(), kAdPictureMaxSize.width(), kAdPictureMaxSize.height());
    return QImage();
  }
  // Within that size a whole decode is cheap, and shows that the file is a picture indeed.
  const QImage picture = reader.read();
  return !picture.isNull() && picture.size() == size ? picture : QImage();
}
