// Test main of the controller tests: one QApplication for all tests, on the offscreen platform unless the
// caller chose one (the controller tests use a recording view, so nothing needs a real display). Named objects
// go to a private folder, so a real updater running beside the tests never meets them.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string objects = (std::filesystem::temp_directory_path() / "zov_gui_objects_XXXXXX").string();
  const bool privateObjects = ::mkdtemp(objects.data()) != nullptr;
  if (privateObjects) ::setenv("ZOV_SHM_DIR", objects.c_str(), 1);
  int result;
  {
    QApplication application(argc, argv);
    result = RUN_ALL_TESTS();
  }
  if (privateObjects) {
    std::error_code ignored;
    std::filesystem::remove_all(objects, ignored);
  }
  return result;
}
