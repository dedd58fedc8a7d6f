// Opening web pages, limited to http and https addresses.
#include "updater/gui/web_page.h"

#include <QDesktopServices>
#include <QUrl>

bool open_web_page(const QString& url) {
  const QUrl address(url, QUrl::TolerantMode);
  const QString scheme = address.scheme().toLower();
  if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return false;
  return QDesktopServices::openUrl(address);
}
