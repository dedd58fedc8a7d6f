// The recommendation picture: what the page can show of a picture file the update service handed out.
#pragma once

#include <QSize>
#include <QString>

// The largest picture the page shows: its picture box (168 x 126 points) at up to four pixels per point. Larger
// pictures are refused, never decoded: a small compressed file can stand for gigabytes of pixels.
constexpr QSize kAdPictureMaxSize(4 * 168, 4 * 126);

// Returns true when the file at `path` is a picture the page can show: its header names a size of at least one
// pixel and at most kAdPictureMaxSize each way, and it then decodes. A refused picture is logged.
bool ad_picture_fits(const QString& path);
