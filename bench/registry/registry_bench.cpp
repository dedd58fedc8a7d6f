// Times RegListRunner deleting a key tree: 3,000 subkeys in a small hive, and 50 subkeys in a hive that also holds
// one 50 MB value. The reference, in the same run, is the least any way of doing it costs: one parse, one format
// and one atomic write of the same hive in this process. Then task lists of growing size, each section setting a
// value of one key, against one parse of the list and one format and write of the hive it makes. Prints both and
// their ratio (best of --runs N).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/atomic_file.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/ini_profile.h"
#include "platform/registry/registry_store.h"
#include "tools/reglist/reg_task_manager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Case {
  const char* name;
  int subkeys;
  std::size_t big_value_bytes;
};

// The hive text: Software\Zov\Tree with `subkeys` subkeys of one value each, and Software\Zov "Big" of the size given.
std::string make_hive(const Case& c) {
  platform::hive::Key root;
  platform::hive::Key* zov = platform::hive::create_key(root, {"Software", "Zov"});
  if (c.big_value_bytes > 0) {
    platform::RegistryValue big;
    big.text.assign(c.big_value_bytes, 'x');
    zov->set_value("Big", std::move(big));
  }
  for (int i = 0; i < c.subkeys; ++i) {
    platform::RegistryValue value;
    value.text = "value " + std::to_string(i);
    platform::hive::create_key(*zov, {"Tree", "Key" + std::to_string(i)})->set_value("v", std::move(value));
  }
  std::string text;
  platform::hive::format_hive(root, &text);
  return text;
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One runner run on a fresh copy of the hive; returns its wall time, or a negative value when it went wrong.
double run_runner(const std::string& folder, const std::string& hive_text) {
  const std::string registry = folder + "/registry";
  fs::create_directories(registry);
  write_text(registry + "/HKCU.reg", hive_text);
  const std::string list = folder + "/OP_RegList.dat";
  write_text(list, "[Task]\nCount=1\n[0]\nOPType=3\nRootType=1\nKeyPath=Software\\Zov\nKeyName=Tree\nValueType=0\n"
                   "KeyValue=\n");
  const std::string command = "env ZOV_REGISTRY_ROOT='" + registry + "' TMPDIR='" + folder + "' '" REGLIST_RUNNER "' '" +
                              list + "'";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double elapsed = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const platform::RegistryStore store(registry);
  platform::RegistryKey key;
  if (platform::open_registry_key(store, platform::RegistryHive::current_user, "Software\\Zov\\Tree",
                                  platform::RegistryView::view32, &key) != platform::RegistryStatus::not_found) {
    return -1;  // the tree is still there
  }
  return elapsed;
}

// The reference: parse the hive, delete the tree in memory, format it and write it atomically.
double run_reference(const std::string& folder, const std::string& hive_text) {
  const auto start = Clock::now();
  platform::hive::Key root;
  std::string error;
  if (!platform::hive::parse_hive(hive_text, &root, &error)) return -1;
  platform::hive::find_key(root, {"Software", "Zov"})->subkeys.erase("tree");
  std::string text;
  if (!platform::hive::format_hive(root, &text)) return -1;
  if (!platform::write_file_atomically(folder + "/reference.reg", text)) return -1;
  return seconds_since(start);
}

// A task list of at most `bytes` whose every section sets the DWORD "v<i>" of Software\Zov in HKCU.
std::string make_list(std::size_t bytes, int* count) {
  std::string sections;
  for (*count = 0;; ++*count) {
    const std::string i = std::to_string(*count);
    const std::string next = "[" + i + "]\nOPType=0\nRootType=1\nKeyPath=Software\\Zov\nKeyName=v" + i +
                             "\nValueType=2\nKeyValue=" + i + "\n";
    if (sections.size() + next.size() + 32 > bytes) break;
    sections += next;
  }
  return "[Task]\nCount=" + std::to_string(*count) + "\n" + sections;
}

// One runner run of the list on an empty store; returns its wall time, or a negative value when it went wrong.
double run_list(const std::string& folder, const std::string& list_text, int count) {
  const std::string registry = folder + "/registry";
  fs::remove_all(registry);
  const std::string list = folder + "/OP_RegList.dat";
  write_text(list, list_text);
  const std::string command = "env ZOV_REGISTRY_ROOT='" + registry + "' TMPDIR='" + folder + "' '" REGLIST_RUNNER "'";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double elapsed = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  platform::RegistryValue value;
  if (platform::read_registry_value(platform::RegistryStore(registry), platform::RegistryHive::current_user,
                                    "Software\\Zov", "v" + std::to_string(count - 1), &value) !=
      platform::RegistryStatus::ok) {
    return -1;
  }
  return elapsed;
}

// The reference: parse the list, set the values of its sections in a hive, format the hive and write it atomically.
double run_list_reference(const std::string& folder, const std::string& list_text, int count) {
  const auto start = Clock::now();
  platform::IniProfile profile;
  profile.parse(list_text);
  platform::hive::Key root;
  platform::hive::Key* zov = platform::hive::create_key(root, {"Software", "Zov"});
  for (int i = 0; i < count; ++i) {
    const auto name = profile.find(std::to_string(i), "KeyName");
    const auto number = profile.find(std::to_string(i), "KeyValue");
    if (!name || !number) return -1;
    zov->set_value(*name, platform::dword_value(static_cast<uint32_t>(std::stoul(*number))));
  }
  std::string text;
  if (!platform::hive::format_hive(root, &text)) return -1;
  if (!platform::write_file_atomically(folder + "/reference.reg", text)) return -1;
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  char pattern[] = "/tmp/zov-registry-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  const Case cases[] = {{"3,000 subkeys, small hive", 3000, 0}, {"50 subkeys, 50 MB value", 50, 50u << 20}};
  std::printf("| tree delete | hive size | RegListRunner | reference (1 parse, 1 write) | ratio |\n|---|---|---|---|---|\n");
  bool valid = true;
  for (const Case& c : cases) {
    const std::string hive_text = make_hive(c);
    double runner = 1e9, reference = 1e9;
    for (int run = 0; run < runs; ++run) {
      const double r = run_runner(folder, hive_text);
      const double ref = run_reference(folder, hive_text);
      if (r < 0 || ref < 0) valid = false;
      runner = std::min(runner, r);
      reference = std::min(reference, ref);
    }
    std::printf("| %s | %.1f MB | %.3f s | %.3f s | %.1fx |\n", c.name, hive_text.size() / 1e6, runner, reference,
                runner / reference);
  }

  std::printf("\n| task list | sections | RegListRunner | per section | reference (1 parse, 1 write) | ratio |\n"
              "|---|---|---|---|---|---|\n");
  for (const std::size_t bytes : {reglist::kMaxListBytes / 8, reglist::kMaxListBytes / 4, reglist::kMaxListBytes / 2,
                                  reglist::kMaxListBytes}) {
    int count = 0;
    const std::string list_text = make_list(bytes, &count);
    double runner = 1e9, reference = 1e9;
    for (int run = 0; run < runs; ++run) {
      const double r = run_list(folder, list_text, count);
      const double ref = run_list_reference(folder, list_text, count);
      if (r < 0 || ref < 0) valid = false;
      runner = std::min(runner, r);
      reference = std::min(reference, ref);
    }
    std::printf("| %.1f MB | %d | %.3f s | %.1f us | %.3f s | %.1fx |\n", list_text.size() / 1e6, count, runner,
                runner / count * 1e6, reference, runner / reference);
  }
  fs::remove_all(folder);
  if (!valid) std::printf("INVALID: a run failed or left the tree or a value out of place\n");
  return valid ? 0 : 1;
}
