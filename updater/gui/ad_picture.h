// The recommendation picture: what the page can show of a picture file the update service handed out.
#pragma once

#include <QImage>
#include <QSize>

#include <string>

// The largest picture the page shows: its picture box (168 x 126 points) at up to four pixels per point. Larger
// pictures are refused, never decoded: a small compressed file can stand for gigabytes of pixels.
constexpr QSize kAdPictureMaxSize(4 * 168, 4 * 126);

// The picture in the file at `path` when the page can show it: a regular file whose header names a size of at
// least one pixel and at most kAdPictureMaxSize each way, and which then decodes. The file is read by its path as
// bytes, whatever bytes the path holds. A null image otherwise; a refused picture is logged.
QImage load_ad_picture(const std::string& path);
