// IDownload: a download-and-install interface whose signals the dialog listens to and whose hooks it calls.
#pragma once

#include <QObject>
#include <QString>

// The dialog creates one plain instance on its first "update now" and connects all eight signals; this build has
// no implementation that emits them, so the hooks are empty and the dialog's own worker does the work. Kept so a
// future download backend can be plugged in without touching the dialog's slots.
class IDownload : public QObject {
  Q_OBJECT
 public:
  explicit IDownload(QObject* parent = nullptr) : QObject(parent) {}
  ~IDownload() override = default;

  virtual void prepare() {}
  // Called by the dialog once its slots are connected.
  virtual void beginDownload() {}
  virtual void pauseDownload() {}
  virtual void resumeDownload() {}
  virtual void cancelDownload() {}
  // Called when the user cancels the install.
  virtual void cancelInstall() {}
  // Called when the user retries the install.
  virtual void retryInstall() {}
  virtual void finish() {}

 signals:
  void needDownloadSize(qint64 totalSize);
  void updateDownloadSize(qint64 doneSize);
  void percentInstalled(double installProgress);
  void downloadFinished();
  void installFinished();
  void downloadError();
  void installError();
  void checkFinished(QString strNewVersion, QString strNewVersionType, QString strNewFeature);
};
