// UpdateViewPort: what the dialog controller sends to its pages; the QML view carries it as signals.
#pragma once

#include <QImage>
#include <QString>

class QWindow;

// One operation per signal of the pages, in the pages' order. The QML view implements it by emitting the signal;
// the controller's tests put a recording stand-in in its place. Every call happens on the GUI thread.
class UpdateViewPort {
 public:
  virtual ~UpdateViewPort() = default;

  virtual void sendSetVersion(const QString& userVersion, const QString& latestVersion) = 0;
  virtual void sendSetUpdateInfo(const QString& updateInfo) = 0;
  virtual void sendSetUserCheckUpdate(bool userCheckUpdate) = 0;
  virtual void sendSetVersionType(const QString& userVersionType, const QString& newVersionType) = 0;
  virtual void sendTotalSizeSet(double kilobytes) = 0;
  virtual void sendDoneSizeSet(double kilobytes) = 0;
  virtual void sendInstallPercentSet(double percent) = 0;
  virtual void sendStateChanged(const QString& stateName) = 0;
  virtual void sendSetTitle(const QString& title) = 0;
  virtual void sendDownloadUrlChanged(const QString& url) = 0;
  virtual void sendWebsiteChanged(const QString& website) = 0;
  virtual void sendDownloadSpeedChanged(const QString& speed) = 0;
  virtual void sendEnableAd(bool enabled) = 0;
  // The recommendation picture, decoded: the view shows it as it is, never loading it again by a path.
  virtual void sendAdPicture(const QImage& picture) = 0;

  // Returns the window that shows the pages, to be placed inside the dialog; null when there is none (a stand-in).
  // The port keeps ownership.
  virtual QWindow* pageWindow() = 0;
};
