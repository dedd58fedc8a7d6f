// ZovCheck as a real process under fake machines: the parent's side opens the FIFO first, runs the checker and reads
// the records back with a reader written from the record layout's byte offsets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <va/va.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/object_names.h"
#include "platform/registry/registry_store.h"
#include "shared/fifo/fifo_stream.h"
#include "test_support.h"

extern char** environ;

namespace {

using checker_test::FakeDevice;
using checker_test::TempFolder;

// ---- The parent's record reader: byte offsets of the record layout, written down independently of the checker.
constexpr size_t kWordBytes = 256;
constexpr size_t kOkAt = 256;
constexpr size_t kPayloadBytesAt = 260;
constexpr size_t kValueAt = 264;
constexpr size_t kTailAt = 268;
constexpr size_t kEntryBytes = 1052;

struct CardEntry {
  int32_t index;
  std::string description;
  std::string driver_version;
  std::string capability;
};

struct Record {
  std::string word;
  int ok;
  int32_t payload_bytes;
  int32_t value;
  std::vector<int32_t> tail;  // cuda: modeType, devCap; intelcodec: the Quick Sync flag
  std::vector<CardEntry> cards;
  bool unwritten_bytes_zero;
};

int32_t le32(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

std::string text_at(const uint8_t* at, size_t limit) {
  return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), limit));
}

Record parse_record(const uint8_t* block) {
  Record record;
  record.word = text_at(block, kWordBytes);
  record.ok = block[kOkAt];
  record.payload_bytes = le32(block + kPayloadBytesAt);
  record.value = le32(block + kValueAt);
  record.unwritten_bytes_zero = true;
  for (size_t i = record.word.size(); i < kOkAt; ++i) record.unwritten_bytes_zero &= block[i] == 0;
  for (size_t i = kOkAt + 1; i < kPayloadBytesAt; ++i) record.unwritten_bytes_zero &= block[i] == 0;
  if (record.word == "cuda") record.tail = {le32(block + kTailAt), le32(block + kTailAt + 4)};
  if (record.word == "intelcodec") record.tail = {le32(block + kTailAt)};
  if (record.word == "cardinfo") {
    for (int32_t at = 0; at + static_cast<int32_t>(kEntryBytes) <= record.payload_bytes; at += kEntryBytes) {
      const uint8_t* entry = block + kTailAt + at;
      record.cards.push_back(
          {le32(entry), text_at(entry + 4, 528), text_at(entry + 532, 260), text_at(entry + 792, 260)});
    }
  }
  return record;
}

// Reads every record of key 0 in FIFO order and releases it.
std::vector<Record> read_records(libutilos::FifoStream& fifo) {
  std::vector<Record> records;
  uint32_t index = 0;
  while (uint8_t* block = fifo.AcquireReadBlock(&index, 0)) {
    records.push_back(parse_record(block));
    fifo.ReleaseReadBlock(index);
  }
  return records;
}

std::vector<std::string> words(const std::vector<Record>& records) {
  std::vector<std::string> result;
  for (const Record& record : records) result.push_back(record.word);
  return result;
}

// ---- Running the program.
// Longest a run may take before the checker counts as hung and is killed: a run takes about a second, a few under
// the sanitizers.
constexpr std::chrono::seconds kRunLimit{60};

struct RunResult {
  int exit_code = -1;
  bool ended_in_time = false;  // false: still running at kRunLimit, and killed
  std::string output;
  std::string errors;        // standard error: where the sanitizers report
  long peak_memory_kib = 0;  // the child's peak resident set
};

// Waits for the child `pid` until it ends or kRunLimit has passed; kills it then. True when it ended by itself.
bool wait_or_kill(pid_t pid) {
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  if (handle >= 0) {
    pollfd ready{handle, POLLIN, 0};
    int polled = 0;
    do polled = ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kRunLimit).count()));
    while (polled < 0 && errno == EINTR);
    ended = polled > 0;
    ::close(handle);
  }
  if (!ended) ::kill(pid, SIGKILL);
  return ended;
}

RunResult run_program(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& variables,
                      const std::string& output_path) {
  std::vector<std::string> environment_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (variables.count(text.substr(0, text.find('='))) == 0) environment_texts.push_back(text);
  }
  for (const auto& [name, value] : variables) environment_texts.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string errors_path = output_path + ".stderr";
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  RunResult result;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
#if !defined(__SANITIZE_ADDRESS__)
    // A checker that reads without end must fail its test, not take the machine's memory (the sanitizers reserve
    // address space far beyond any such limit, so their build goes without).
    const rlimit address_space{rlim_t{2} << 30, rlim_t{2} << 30};
    ::prlimit(pid, RLIMIT_AS, &address_space, nullptr);
#endif
    result.ended_in_time = wait_or_kill(pid);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peak_memory_kib = usage.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.output = checker_test::read_file(output_path);
  result.errors = checker_test::read_file(errors_path);
  return result;
}

// A fake machine with an NVIDIA, an AMD and an Intel Iris adapter, and the parent's FIFO.
class CheckerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sysfs.set_pci_ids(checker_test::test_pci_ids());
    sysfs.set_kernel_release("6.1.0-18-amd64");
    sysfs.set_module_version("nvidia", "9.18.13.4043");
    sysfs.add(FakeDevice{"0000:00:02.0", 0x8086, 0x0d26, true, "i915"});
    sysfs.add(FakeDevice{"0000:01:00.0", 0x10de, 0x11c0, true, "nvidia"});
    sysfs.add(FakeDevice{"0000:02:00.0", 0x1002, 0x67df, false, "amdgpu"});
    sysfs.add(FakeDevice{"0000:03:00.0", 0x1002, 0x67df, true, "amdgpu"});
    const std::string h264 = std::to_string(VAProfileH264High) + " " + std::to_string(VAProfileMPEG2Main);
    machine = "cuda.count 1\ncuda.0.name GeForce GTX 660\ncuda.0.cc 3 0\ncuda.0.mp 5\ncuda.0.clock 1000000\n"
              "cl.platforms 1\ncl.0.vendor Advanced Micro Devices, Inc.\ncl.0.cpu 1\ncl.0.all 2\n"
              "cl.0.info_a 1\ncl.0.info_b 1\n"
              "va.profiles " + h264 + "\nva.vld " + h264 + "\n";
    scenario.set(machine);
    checker_test::write_file(dri.path() / "renderD128", "");
    platform::RegistryStore store(registry.path().string());
    platform::RegistryKey key;
    platform::create_registry_key(store, platform::RegistryHive::classes_root,
                                  "CLSID\\{758C0F02-DF95-11D2-8E75-00104B93CF06}\\InprocServer32",
                                  platform::RegistryView::view32, &key);
    key.set_string("", FAKE_INPROC_SERVER_LIBRARY);
    fifo_name = "zovcheck-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override { platform::sweep_stale_objects(); }

  std::map<std::string, std::string> variables() const {
    return {{"ZOV_CHECK_SYSFS_ROOT", sysfs.root().string()},
            {"ZOV_CHECK_PCI_IDS", sysfs.pci_ids().string()},
            {"ZOV_CHECK_KERNEL_RELEASE", sysfs.kernel_release().string()},
            {"ZOV_CHECK_DRI_ROOT", dri.path().string()},
            {"ZOV_CHECK_LIB_CUDA", FAKE_CUDA_LIBRARY},
            {"ZOV_CHECK_LIB_NVCUVID", FAKE_NVCUVID_LIBRARY},
            {"ZOV_CHECK_LIB_NVCUVENC", FAKE_NVCUVENC_INCOMPLETE_LIBRARY},
            {"ZOV_CHECK_LIB_NVENCODE", FAKE_NVCUVID_LIBRARY},
            {"ZOV_CHECK_LIB_OPENCL", FAKE_OPENCL_LIBRARY},
            {"ZOV_CHECK_LIB_VA", FAKE_VA_LIBRARY},
            {"ZOV_CHECK_LIB_VA_DRM", FAKE_VA_LIBRARY},
            {"ZOV_CHECK_REGISTRY_ROOT", registry.path().string()},
            {"ZOV_CHECK_CPU_SIGNATURE", "306a9"},
            {"ZOV_CHECK_CPU_BRAND", "Intel(R) Core(TM) i7-3770 CPU @ 3.40GHz"},
            {"ZOV_FAKE_GPU_CONFIG", scenario.file()}};
  }

  // Opens the FIFO as the parent does, runs ZovCheck with `words` after name and size, returns the records.
  std::vector<Record> run(const std::vector<std::string>& command_words, uint32_t fifo_size = 65536,
                          RunResult* result = nullptr, std::map<std::string, std::string> overrides = {}) {
    libutilos::FifoStream fifo(fifo_name.c_str(), true);
    EXPECT_TRUE(fifo.CreateShared(fifo_size, 8));
    std::vector<std::string> arguments = {ZOVCHECK_PROGRAM, fifo_name, std::to_string(fifo_size)};
    arguments.insert(arguments.end(), command_words.begin(), command_words.end());
    std::map<std::string, std::string> all = variables();
    for (const auto& [name, value] : overrides) all[name] = value;
    RunResult run_result = run_program(arguments, all, (output.path() / "stdout.txt").string());
    EXPECT_TRUE(run_result.ended_in_time);
    EXPECT_EQ(run_result.exit_code, 0);
    if (result != nullptr) *result = run_result;
    return read_records(fifo);
  }

  checker_test::FakeSysfs sysfs;
  checker_test::Scenario scenario;
  std::string machine;  // the fake libraries' answers for this machine
  TempFolder dri;
  TempFolder registry;
  TempFolder output;
  std::string fifo_name;
};

TEST_F(CheckerProgramTest, ArgumentListsAndTheirRecords) {
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> records;
  } cases[] = {
      {{"dxva"}, {"cardinfo", "dxva"}},
      {{"cardinfo", "cardinfo"}, {"cardinfo"}},
      {{"dxva", "cardinfo", "dxva"}, {"cardinfo", "dxva", "dxva"}},
      {{"CUDA", "Cuda", "cuda ", "foo", "intelcodec", "aticodec", "cuda"},
       {"cardinfo", "intelcodec", "aticodec", "cuda"}},
      // The 8th and 9th arguments are the log folder and the caller's name, and command words all the same.
      {{"x", "x", "x", "x", "x", "dxva", "aticodec"}, {"cardinfo", "dxva", "aticodec"}},
  };
  for (const auto& c : cases) {
    std::string list;
    for (const std::string& word : c.arguments) list += word + " ";
    EXPECT_EQ(words(run(c.arguments)), c.records) << list;
  }
}

TEST_F(CheckerProgramTest, RecordContents) {
  const std::vector<Record> records = run({"cardinfo", "dxva", "cuda", "aticodec", "intelcodec", "cuda"});
  ASSERT_EQ(words(records),
            (std::vector<std::string>{"cardinfo", "dxva", "cuda", "aticodec", "intelcodec", "cuda"}));
  for (const Record& record : records) EXPECT_TRUE(record.unwritten_bytes_zero) << record.word;

  const Record& cardinfo = records[0];
  EXPECT_EQ(cardinfo.ok, 1);
  EXPECT_EQ(cardinfo.value, 0);
  EXPECT_EQ(cardinfo.payload_bytes, 3 * 1052);
  ASSERT_EQ(cardinfo.cards.size(), 3u);
  EXPECT_EQ(cardinfo.cards[0].index, 0);
  EXPECT_EQ(cardinfo.cards[0].description, "Intel Iris Pro Graphics 5200");
  EXPECT_EQ(cardinfo.cards[0].driver_version, "6.1.0-18-amd64");
  EXPECT_EQ(cardinfo.cards[1].index, 1);
  EXPECT_EQ(cardinfo.cards[1].description, "NVIDIA GeForce GTX 660");
  EXPECT_EQ(cardinfo.cards[1].driver_version, "9.18.13.4043");
  EXPECT_EQ(cardinfo.cards[1].capability, "3.0");
  EXPECT_EQ(cardinfo.cards[2].index, 3);  // the disabled AMD device keeps position 2
  EXPECT_EQ(cardinfo.cards[2].description, "AMD Radeon RX 470/480/570/570X/580/580X/590");

  EXPECT_EQ(records[1].ok, 1);
  EXPECT_EQ(records[1].value, 5);  // H.264 and MPEG-2
  EXPECT_EQ(records[1].payload_bytes, 0);

  EXPECT_EQ(records[2].ok, 1);
  EXPECT_EQ(records[2].value, 0x78);
  EXPECT_EQ(records[2].tail, (std::vector<int32_t>{0x78, 1}));
  EXPECT_EQ(records[5].value, 0x78);
  EXPECT_EQ(records[5].tail, (std::vector<int32_t>{0x78, 0})) << "a repeated cuda word carries devCap 0";

  EXPECT_EQ(records[3].ok, 1);
  EXPECT_EQ(records[3].value, 7);

  EXPECT_EQ(records[4].ok, 1);
  EXPECT_EQ(records[4].value, 0) << "no Media SDK hardware session on a machine without an Intel GPU";
  EXPECT_EQ(records[4].tail, (std::vector<int32_t>{1}));
}

// Vendor libraries that claim more platforms, devices or table entries than any machine has, or device figures whose
// products overflow 32 bits. The checker must keep its memory small, examine no more devices than a machine holds,
// raise no sanitizer report and still write a sane record for the word.
TEST_F(CheckerProgramTest, HostileLibraryAnswersStayBounded) {
  constexpr long kPeakMemoryLimitKib = 160 * 1024;  // a run takes a few MiB (some tens under the sanitizers)
  constexpr int kDevicesAMachineHolds = 64;
  const struct {
    const char* what;
    std::string answers;  // overrides of the machine's answers
    const char* word;
    int ok;
    int32_t value;
    std::vector<int32_t> tail;
  } cases[] = {
      {"OpenCL claims 50 million platforms", "cl.platforms 50000000\n", "aticodec", 1, 7, {}},
      {"OpenCL claims 50 million GPU devices", "cl.0.all 50000001\n", "aticodec", 1, 7, {}},
      {"CUDA claims 20,000 devices", "cuda.count 20000\n", "cuda", 1, 0x78, {0x78, 1}},
      {"multiprocessors times cores times clock beyond 32 bits",
       "cuda.0.mp 2000000000\ncuda.0.clock 2000000000\n", "cuda", 1, 0x78, {0x78, 1}},
      {"negative multiprocessor count and clock: the device is not chosen, the early check decides",
       "cuda.0.mp -2000000000\ncuda.0.clock 2000000000\n", "cuda", 1, 0x38, {0x38, 1}},
      {"compute capability beyond any SM version", "cuda.0.cc 2147483647 2147483647\n", "cuda", 1, 0x78, {0x78, 1}},
      {"VA-API claims a table of 100 million profiles", "va.max_profiles 100000000\n", "dxva", 0, 0, {}},
      {"VA-API claims a table of 100 million entry points", "va.max_entrypoints 100000000\n", "dxva", 1, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scenario.set(machine + c.answers);
    RunResult result;
    const std::vector<Record> records = run({c.word}, 65536, &result);
    ASSERT_EQ(words(records), (std::vector<std::string>{"cardinfo", c.word}));
    EXPECT_EQ(records[0].cards.size(), 3u);
    const Record& record = records[1];
    EXPECT_EQ(record.ok, c.ok);
    EXPECT_EQ(record.value, c.value);
    EXPECT_EQ(record.tail, c.tail);
    EXPECT_LT(result.peak_memory_kib, kPeakMemoryLimitKib);
    EXPECT_EQ(result.errors.find("runtime error"), std::string::npos) << result.errors;
    // The device benchmark logs one line per CUDA device it examines.
    int examined = 0;
    for (size_t at = result.output.find("clockRate = "); at != std::string::npos;
         at = result.output.find("clockRate = ", at + 1)) {
      ++examined;
    }
    EXPECT_LE(examined, kDevicesAMachineHolds);
    EXPECT_NE(result.output.find("main: end\n"), std::string::npos);
  }
}

// A device description longer than an entry holds (511 bytes and the NUL) comes from outside the checker (pci.ids
// here, a vendor's driver package elsewhere): it is cut, and the devices behind it are still surveyed.
TEST_F(CheckerProgramTest, OverlongDescriptionIsCutAndTheSurveyGoesOn) {
  const std::string model(600, 'x');
  std::string ids = checker_test::test_pci_ids();
  const std::string aspeed = "\t2000  ASPEED Graphics Family\n";
  ids.insert(ids.find(aspeed) + aspeed.size(), "\t2001  " + model + "\n");
  sysfs.set_pci_ids(ids);
  sysfs.add(FakeDevice{"0000:00:01.0", 0x1a03, 0x2001, true, "ast"});
  const std::vector<Record> records = run({"cardinfo", "cuda"});
  ASSERT_EQ(words(records), (std::vector<std::string>{"cardinfo", "cuda"})) << "the NVIDIA device behind it counts";
  const std::vector<CardEntry>& cards = records[0].cards;
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].description, ("ASPEED Technology, Inc. " + model).substr(0, 511));
  EXPECT_EQ(cards[0].driver_version, "6.1.0-18-amd64");
  EXPECT_EQ(cards[1].description, "Intel Iris Pro Graphics 5200");
  EXPECT_EQ(cards[2].description, "NVIDIA GeForce GTX 660");
  EXPECT_EQ(cards[2].capability, "3.0");
  EXPECT_EQ(cards[3].description, "AMD Radeon RX 470/480/570/570X/580/580X/590");
}

// Survey files that are no short text (a pipe nobody writes to, a file without end or of a gigabyte, an id wider than
// 16 bits or signed): the checker reads none of them whole, counts them as unreadable, writes its records and ends
// at once. A device whose ids cannot be read is left out, and with it the NVIDIA work its id would start; without a
// readable pci.ids the devices keep the names they have without one.
TEST_F(CheckerProgramTest, SurveyFilesThatAreNoShortTextAreRefused) {
  constexpr long kPeakMemoryLimitKib = 160 * 1024;
  namespace fs = std::filesystem;
  using Tree = checker_test::FakeSysfs;
  const std::string kernel = "6.1.0-18-amd64";
  const std::string nvidia_version = "535.104.05";
  const fs::path nvidia = "bus/pci/devices/0000:01:00.0";
  const auto pipe_at = [](const fs::path& path) {
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  };
  const auto link_to_zero = [](const fs::path& path) {
    fs::remove(path);
    fs::create_symlink("/dev/zero", path);
  };
  const auto gigabyte_without_line_feed = [](const fs::path& path) {
    checker_test::write_file(path, "");
    fs::resize_file(path, std::uintmax_t{1} << 30);  // sparse: costs no disk
  };
  const auto vendor_id = [nvidia](const std::string& text) {
    return [nvidia, text](Tree& tree) { checker_test::write_file(tree.root() / nvidia / "vendor", text + "\n"); };
  };
  using Cards = std::vector<std::pair<std::string, std::string>>;  // description, driver version
  const Cards both = {{"ASPEED Technology, Inc. ASPEED Graphics Family", kernel},
                      {"NVIDIA GeForce GTX 660", nvidia_version}};
  const Cards aspeed_only = {both[0]};
  const Cards without_names = {{"Vendor 1a03 Device 2000", kernel}, {"NVIDIA Device 11c0", nvidia_version}};
  const struct {
    const char* what;
    std::function<void(Tree&)> plant;
    Cards cards;
    bool cuda_started;
  } cases[] = {
      {"plain ids", [](Tree&) {}, both, true},
      {"ids in capitals and without 0x", vendor_id("10DE"), both, true},
      {"vendor id 0x110de, wider than 16 bits", vendor_id("0x110de"), aspeed_only, false},
      {"vendor id 0xfffffffffffe10de", vendor_id("0xfffffffffffe10de"), aspeed_only, false},
      {"vendor id -0xef22", vendor_id("-0xef22"), aspeed_only, false},
      {"device id 0x1000011c0",
       [nvidia](Tree& tree) { checker_test::write_file(tree.root() / nvidia / "device", "0x1000011c0\n"); },
       aspeed_only, false},
      {"a pipe at a device's class", [&](Tree& tree) { pipe_at(tree.root() / nvidia / "class"); }, aspeed_only,
       false},
      {"a class of 1 GiB without a line feed",
       [&](Tree& tree) { gigabyte_without_line_feed(tree.root() / nvidia / "class"); }, aspeed_only, false},
      {"a class linked to /dev/zero", [&](Tree& tree) { link_to_zero(tree.root() / nvidia / "class"); }, aspeed_only,
       false},
      {"a pipe at pci.ids", [&](Tree& tree) { pipe_at(tree.pci_ids()); }, without_names, true},
      {"pci.ids linked to /dev/zero", [&](Tree& tree) { link_to_zero(tree.pci_ids()); }, without_names, true},
      {"pci.ids of 1 GiB", [&](Tree& tree) { gigabyte_without_line_feed(tree.pci_ids()); }, without_names, true},
      {"a pci.ids name of blanks only",
       [](Tree& tree) {
         std::string ids = checker_test::test_pci_ids();
         const std::string line = "\t2000  ASPEED Graphics Family\n";
         ids.replace(ids.find(line), line.size(), "\t2000        \n");
         tree.set_pci_ids(ids);
       },
       {{"ASPEED Technology, Inc. Device 2000", kernel}, both[1]}, true},
      {"a pipe at the kernel release", [&](Tree& tree) { pipe_at(tree.kernel_release()); },
       {{both[0].first, ""}, both[1]}, true},
      {"a pipe at the driver's module version",
       [&](Tree& tree) { pipe_at(tree.root() / "module/nvidia/version"); }, {both[0], {both[1].first, kernel}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    tree.set_pci_ids(checker_test::test_pci_ids());
    tree.set_kernel_release(kernel);
    tree.set_module_version("nvidia", nvidia_version);
    tree.add(FakeDevice{"0000:00:01.0", 0x1a03, 0x2000, true, "ast"});
    tree.add(FakeDevice{"0000:01:00.0", 0x10de, 0x11c0, true, "nvidia"});
    c.plant(tree);
    scenario.trace();
    RunResult result;
    const std::vector<Record> records =
        run({"cardinfo", "cuda"}, 65536, &result,
            {{"ZOV_CHECK_SYSFS_ROOT", tree.root().string()}, {"ZOV_CHECK_PCI_IDS", tree.pci_ids().string()},
             {"ZOV_CHECK_KERNEL_RELEASE", tree.kernel_release().string()}});
    if (records.empty() || records[0].word != "cardinfo") {
      ADD_FAILURE() << "no cardinfo record first";
      continue;
    }
    Cards cards;
    for (const CardEntry& card : records[0].cards) cards.emplace_back(card.description, card.driver_version);
    EXPECT_EQ(cards, c.cards);
    EXPECT_EQ(scenario.traced().find("cuInit") != std::string::npos, c.cuda_started);
    EXPECT_EQ(records.size(), c.cuda_started ? 2u : 1u) << "a cuda record only behind an NVIDIA device";
    EXPECT_LT(result.peak_memory_kib, kPeakMemoryLimitKib);
    EXPECT_NE(result.output.find("main: end\n"), std::string::npos);
  }
}

// A tree of many display devices is named in one reading of pci.ids, however long that is: read once per device, a
// pci.ids at its bound (here 8 million empty lines before the vendor) kept the checker from making the parent's FIFO
// for minutes. Every device is listed, with the names pci.ids gives it.
TEST_F(CheckerProgramTest, ManyDevicesAreNamedInOneReadingOfPciIds) {
  constexpr int kDevices = 3000;
  checker_test::FakeSysfs tree;
  tree.set_pci_ids(std::string((std::size_t{8} << 20) - 64, '\n') + "1234  Tested Vendor\n\t0001  T1 [Model One]\n");
  for (int i = 0; i < kDevices; ++i) {
    char address[32];
    std::snprintf(address, sizeof address, "0000:%02x:%02x.%x", i / 256, i / 8 % 32, i % 8);
    tree.add(FakeDevice{address, 0x1234, static_cast<unsigned>(i + 1), true, ""});
  }
  RunResult result;
  const std::vector<Record> records = run({"cardinfo"}, 4 << 20, &result,
                                          {{"ZOV_CHECK_SYSFS_ROOT", tree.root().string()},
                                           {"ZOV_CHECK_PCI_IDS", tree.pci_ids().string()},
                                           {"ZOV_CHECK_KERNEL_RELEASE", tree.kernel_release().string()}});
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].cards.size(), static_cast<std::size_t>(kDevices));
  EXPECT_EQ(records[0].cards[0].description, "Tested Vendor Model One");
  EXPECT_EQ(records[0].cards[kDevices - 1].description, "Tested Vendor Device 0bb8");
}

TEST_F(CheckerProgramTest, VendorConditions) {
  // Without NVIDIA and AMD adapters and on a processor without Quick Sync only cardinfo and dxva answer.
  checker_test::FakeSysfs plain;
  plain.set_pci_ids(checker_test::test_pci_ids());
  plain.add(FakeDevice{"0000:00:01.0", 0x1a03, 0x2000, true, "ast"});
  RunResult result;
  const std::vector<Record> records =
      run({"cuda", "aticodec", "intelcodec", "dxva"}, 65536, &result,
          {{"ZOV_CHECK_SYSFS_ROOT", plain.root().string()}, {"ZOV_CHECK_CPU_SIGNATURE", "a00f11"},
           {"ZOV_CHECK_CPU_BRAND", "AMD EPYC 7B13 64-Core Processor"}});
  EXPECT_EQ(words(records), (std::vector<std::string>{"cardinfo", "dxva"}));
  EXPECT_EQ(result.output.find("check_cuda"), std::string::npos) << "the cuda handler logs nothing";
}

TEST_F(CheckerProgramTest, FifoTooSmallForCardinfo) {
  sysfs.add(FakeDevice{"0000:04:00.0", 0x1a03, 0x2000, true, "ast"});  // four entries: 4476 bytes
  const std::vector<Record> records = run({"dxva", "cardinfo", "cuda", "dxva"}, 4096);
  // The survey ran without a block, so no vendor flag is known and a later cardinfo does not repeat it.
  EXPECT_EQ(words(records), (std::vector<std::string>{"dxva", "dxva"}));
}

TEST_F(CheckerProgramTest, FewerThanThreeArgumentsDoNothing) {
  libutilos::FifoStream fifo(fifo_name.c_str(), true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{ZOVCHECK_PROGRAM}, std::vector<std::string>{ZOVCHECK_PROGRAM, fifo_name},
        std::vector<std::string>{ZOVCHECK_PROGRAM, fifo_name, "65536"}}) {
    const RunResult result = run_program(arguments, variables(), (output.path() / "stdout.txt").string());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "");
  }
  EXPECT_EQ(fifo.GetUsedEntryCount(), 0u);
}

TEST_F(CheckerProgramTest, LogFileNamedAfterTheCaller) {
  TempFolder logs;
  const std::string folder = logs.path().string() + "/";
  RunResult result;
  run({"dxva", "x", "x", "x", "x", folder, "Parent.EXE"}, 65536, &result);
  const std::string log = checker_test::read_file(logs.path() / "parent.exe_internal.log");
  EXPECT_EQ(log, result.output) << "standard output and the file get the same lines";
  EXPECT_EQ(log.find(" info: main: The Zovcheck 1,0,4,8 - "), 12u);
  EXPECT_NE(log.find("\n\n"), std::string::npos) << "the time text ends with its own newline";
  EXPECT_NE(log.find(" info: DetectAllVideoCardInfos: NVIDIA GeForce GTX 660 9.18.13.4043\n"), std::string::npos);
  const std::string last_line = " info: main: end\n\n";
  ASSERT_GT(log.size(), last_line.size());
  EXPECT_EQ(log.substr(log.size() - last_line.size()), last_line);

  // A folder without a trailing separator: the file name is appended to the folder text directly.
  run({"dxva", "x", "x", "x", "x", logs.path().string(), "parent.exe"});
  EXPECT_TRUE(std::filesystem::exists(logs.path().string() + "parent_internal.log"));
  std::filesystem::remove(logs.path().string() + "parent_internal.log");

  // Nine arguments: no caller name.
  run({"dxva", "x", "x", "x", "x", folder});
  EXPECT_TRUE(std::filesystem::exists(logs.path() / "_internal.log"));

  // A missing folder: standard output only.
  RunResult missing;
  run({"dxva", "x", "x", "x", "x", folder + "missing/", "parent.exe"}, 65536, &missing);
  EXPECT_FALSE(std::filesystem::exists(logs.path() / "missing"));
  EXPECT_NE(missing.output.find("main: end\n"), std::string::npos);
}

// Enabled display controllers (PCI base class 0x03) as the kernel lists them, read straight from sysfs: a function
// is disabled while its "enable" count reads 0 (a kernel without that file enables every function).
size_t enabled_display_controllers_in_sysfs() {
  size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/sys/bus/pci/devices", error), end; !error && it != end;
       it.increment(error)) {
    const std::string class_code = checker_test::read_file(it->path() / "class");
    const std::string enable = checker_test::read_file(it->path() / "enable");
    const bool enabled = enable.empty() || std::strtol(enable.c_str(), nullptr, 10) != 0;
    if (class_code.compare(0, 4, "0x03") == 0 && enabled) ++count;
  }
  return count;
}

TEST_F(CheckerProgramTest, RealMachineReportsItsDisplayDevices) {
  const size_t enabled = enabled_display_controllers_in_sysfs();

  libutilos::FifoStream fifo(fifo_name.c_str(), true);
  ASSERT_TRUE(fifo.CreateShared(65536, 8));
  std::map<std::string, std::string> none;  // no overrides: the real sysfs, libraries and processor
  const RunResult result =
      run_program({ZOVCHECK_PROGRAM, fifo_name, "65536", "cardinfo", "dxva", "cuda", "aticodec", "intelcodec"}, none,
                  (output.path() / "stdout.txt").string());
  EXPECT_EQ(result.exit_code, 0);
  const std::vector<Record> records = read_records(fifo);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].word, "cardinfo");
  EXPECT_EQ(records[0].cards.size(), enabled);
  EXPECT_EQ(records[1].word, "dxva");
  EXPECT_NE(result.output.find("main: end\n"), std::string::npos);
}

}  // namespace
