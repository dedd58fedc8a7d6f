// The update page's network access: none. The QML engine gets managers that refuse every request, so nothing the
// page shows (a picture or a style sheet named in a text of the update service) can make it fetch from the network;
// every transfer of the updater goes through its own client, with its caps and time limits.
#pragma once

#include <QQmlNetworkAccessManagerFactory>

class QNetworkAccessManager;
class QObject;

// Makes QNetworkAccessManagers whose every request fails at once (content access denied) without touching the
// network or a file; the refusal is logged with the address asked for. Stateless; may be called from any thread,
// as the QML engine does. Set it on the engine before the page loads; it must outlive the engine's use of it.
class RefusingNetworkAccessFactory : public QQmlNetworkAccessManagerFactory {
 public:
  // Returns a new refusing manager with `parent` as its parent.
  QNetworkAccessManager* create(QObject* parent) override;
};
