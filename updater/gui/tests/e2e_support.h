// What the dialog tests in real windows share: files and publications, the fake service's answers, waiting with
// the event loop running, and a fixture that finds the page of the dialog under test and checks what it shows.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "testkit/fake_update_service/fake_service.h"
#include "testkit/support/test_folder.h"
#include "updater/gui/qupdate_version_dlg_view.h"
#include "updater/package/package_list.h"
#include "updater/package/update_xml_signing.h"
#include "updater/signing/signature.h"

namespace e2e {

namespace fs = std::filesystem;

using FileSet = std::map<std::string, std::string>;

inline void write_files(const fs::path& folder, const FileSet& files) {
  for (const auto& [name, content] : files) {
    fs::create_directories((folder / name).parent_path());
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << content;
  }
}

inline std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every file under `folder` with its content, keyed by its path relative to the folder.
inline FileSet read_tree(const fs::path& folder) {
  FileSet files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_text(entry.path());
  }
  return files;
}

// Bytes of all files under `folder`; 0 when it does not exist.
inline std::uintmax_t tree_size(const fs::path& folder) {
  std::uintmax_t total = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

inline std::string file_answer(const fs::path& path, double delay = 0) {
  std::string answer = "{\"file\": " + zovtest::json_string(path.string());
  if (delay > 0) answer += ", \"delay\": " + std::to_string(delay);
  return answer + "}";
}

inline std::string text_answer(const std::string& body) { return "{\"body\": " + zovtest::json_string(body) + "}"; }

// The answer of the versions request offering `official`.
inline std::string versions_answer(const std::string& official) {
  return text_answer("<versions version=\"1.0\"><official value=\"" + official + "\"/></versions>");
}

// The list of changes the update-information answers carry unless a test gives its own.
inline const std::string kUsualChanges =
    "<line>Version 2.0</line><line>Faster start</line><line>New presets for phones and tablets</line>"
    "<line>Fixed the audio delay</line>";

// The answer of the update-information request: packages and list under `base`, the setup at `setup`, and the
// list of changes `changes`.
inline std::string update_answer(const std::string& base, const std::string& setup,
                                 const std::string& changes = kUsualChanges) {
  return text_answer("<update version=\"1.0\"><status value=\"ok\"/><download value=\"" + setup +
                     "\"/><baseurl value=\"" + base + "\"/><changes><![CDATA[" + changes +
                     "]]></changes><deny value=\"0\"/></update>");
}

// Makes a publisher's Ed25519 key in `pem` and returns its public half as the configuration holds it; "" when
// openssl fails.
inline std::string make_publisher_key(const fs::path& pem) {
  QProcess openssl;
  openssl.start("openssl", {"genpkey", "-algorithm", "ed25519", "-out", QString::fromStdString(pem.string())});
  if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return std::string();
  return updater_signing::public_key_base64(pem.string());
}

// Packs every top-level item of `files` as one package into `packages` with the flat "update.xml"; with a key,
// also the signed release description of `version` naming the list, the packages and the setup at `setup` (when
// not empty), as the publisher makes it.
inline bool publish(const fs::path& files, const fs::path& packages, const std::string& key_pem,
                    const std::string& version = "2.0", const fs::path& setup = {}) {
  PackageList list;
  if (!list.scan(files.string())) return false;
  fs::create_directories(packages);
  list.packAll(files.string() + "/", packages.string() + "/");
  if (key_pem.empty()) return list.saveUpdateXml((packages / "update.xml").string());
  return save_signed_release(list, packages.string(), version, setup.string(), key_pem);
}

// Spins the event loop until `done` holds or `ms` pass. Returns whether it holds.
inline bool wait_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}

inline std::string artifact(const std::string& name) { return std::string(ZOV_ARTIFACT_DIR) + "/" + name; }

// A dialog test against the fake service, with a folder of its own.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.available()) << "run through run_with_fake_service.py";
    root = folder.path();
  }

  static QUpdateVersionDlgView* view() {
    for (QWindow* window : QGuiApplication::allWindows()) {
      if (auto* found = qobject_cast<QUpdateVersionDlgView*>(window)) return found;
    }
    return nullptr;
  }
  static QQuickItem* pageItem(const char* name) {
    QQuickItem* page = view()->pageRoot();
    if (page == nullptr) return nullptr;
    if (auto* found = page->findChild<QQuickItem*>(name)) return found;
    return itemIn(page, name);  // items a Repeater made are the page's items, not its objects' children
  }
  static QQuickItem* itemIn(QQuickItem* item, const char* name) {
    for (QQuickItem* child : item->childItems()) {
      if (child->objectName() == QLatin1String(name)) return child;
      if (QQuickItem* found = itemIn(child, name)) return found;
    }
    return nullptr;
  }
  static QString pageState() { return view()->pageRoot()->property("pageState").toString(); }
  static QString text(const char* name) {
    QQuickItem* item = pageItem(name);
    return item == nullptr ? QString() : item->property("text").toString();
  }
  static bool waitForState(const QString& state, int ms = 30000) {
    return wait_until([&] { return pageState() == state; }, ms);
  }
  static void click(const char* name) {
    // Drawn first: an item that has just come into view is placed by the next layout pass, and is clicked where
    // the user sees it.
    view()->grabWindow();
    QQuickItem* item = pageItem(name);
    ASSERT_NE(item, nullptr) << name;
    ASSERT_TRUE(item->isVisible()) << name;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  // What the user sees of the current state: the heading is drawn on the window, and no text that is shown runs
  // past the window's edge (texts inside a clipping area, such as the scrolled list of changes, are the area's
  // business). The window as the X server shows it is saved for review.
  void shoot(const std::string& name) {
    wait_until([] { return false; }, 150);  // let the last changes reach the screen
    QImage picture = view()->grabWindow();
    ASSERT_FALSE(picture.isNull());
    const QRectF window(0, 0, view()->width(), view()->height());
    EXPECT_EQ(picture.size(), window.size().toSize()) << name;
    picture.save(QString::fromStdString(artifact("run_" + name + ".png")));

    QQuickItem* heading = pageItem("heading");
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(heading->isVisible()) << name;
    EXPECT_FALSE(text("heading").isEmpty()) << name;
    // The heading is dark text on the white page: some of its box must be drawn dark.
    const QRect headingBox = paintedBox(heading).toAlignedRect().intersected(picture.rect());
    int inked = 0;
    for (int y = headingBox.top(); y <= headingBox.bottom(); ++y) {
      for (int x = headingBox.left(); x <= headingBox.right(); ++x) inked += qGray(picture.pixel(x, y)) < 128;
    }
    EXPECT_GT(inked, 50) << name << ": the heading \"" << text("heading").toStdString() << "\" is not drawn";

    for (QQuickItem* item : view()->pageRoot()->findChildren<QQuickItem*>()) {
      if (!item->inherits("QQuickText") || !item->isVisible() || item->property("text").toString().isEmpty()) {
        continue;
      }
      if (insideClippingArea(item)) continue;
      const QRectF box = paintedBox(item);
      EXPECT_TRUE(window.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box))
          << name << ": \"" << item->property("text").toString().left(60).toStdString() << "\" at (" << box.x()
          << ", " << box.y() << ", " << box.width() << " x " << box.height() << ") leaves the window";
    }
  }

  // The box a text item covers on the window: its own box, widened to what it paints.
  static QRectF paintedBox(QQuickItem* item) {
    const qreal w = std::max<qreal>(item->width(), item->property("paintedWidth").toReal());
    const qreal h = std::max<qreal>(item->height(), item->property("paintedHeight").toReal());
    return item->mapRectToScene(QRectF(0, 0, w, h));
  }
  static bool insideClippingArea(QQuickItem* item) {
    for (QQuickItem* up = item->parentItem(); up != nullptr; up = up->parentItem()) {
      if (up->clip()) return true;
    }
    return false;
  }

  zovtest::FakeUpdateService service;
  testing_util::TestFolder folder;
  fs::path root;
};

}  // namespace e2e
