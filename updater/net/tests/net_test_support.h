// Shared pieces of the network tests: the fake service handle, a temporary folder and captured log lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "shared/log/log.h"
#include "testkit/fake_update_service/fake_service.h"

namespace nettest {

// Log lines captured while a test runs (the logging callback is process-wide, so one store serves all tests).
class LogCapture {
 public:
  static LogCapture& instance() {
    static LogCapture capture;
    return capture;
  }
  void start() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
    set_log_level(1);
    set_log_callback(&LogCapture::take);
  }
  void stop() {
    set_log_level(0);
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }
  // Returns true when a captured line contains `text`.
  bool contains(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  static int take(const char* line) {
    LogCapture& capture = instance();
    std::lock_guard<std::mutex> hold(capture.lock_);
    capture.lines_.emplace_back(line);
    return 0;
  }
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// Base of every test that talks to the fake service: a fresh script per test, a private temporary folder
// (removed afterwards, also after a failure) and captured log lines.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.available()) << "ZOV_FAKE_SERVICE is not set: run through run_with_fake_service.py";
    ASSERT_TRUE(service.script("{}"));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = std::filesystem::temp_directory_path() /
             ("zov_net_" + std::to_string(std::random_device{}()) + "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    LogCapture::instance().start();
  }
  void TearDown() override {
    LogCapture::instance().stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Folder text with a final "/", as the updater's folder texts are.
  std::string folderText() const { return folder.string() + "/"; }

  zovtest::FakeUpdateService service;
  std::filesystem::path folder;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

// One answer of a route, as the fake service reads it.
inline std::string text_answer(const std::string& body, int status = 200) {
  return "{\"status\": " + std::to_string(status) + ", \"body\": " + zovtest::json_string(body) + "}";
}

}  // namespace nettest
