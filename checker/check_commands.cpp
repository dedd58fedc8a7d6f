// Command line, log file, surveys and the command loop of the checker.
#include "checker/check_commands.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "checker/amd_check.h"
#include "checker/card_survey.h"
#include "checker/check_logger.h"
#include "checker/check_records.h"
#include "checker/dxva_check.h"
#include "checker/intel_check.h"
#include "checker/log_file_name.h"
#include "checker/nvidia_check.h"
#include "platform/object_names.h"

namespace zov_check {
namespace {

constexpr LogTag kMainTag{"main", 1};

// Acquires a block without waiting; null when the FIFO has no room, also for a size no FIFO can hold (a card record
// for more devices than a FIFO fits must not wrap to a small block).
uint8_t* acquire(libutilos::FifoStreamBase& fifo, size_t size) {
  // Checked before the narrowing cast, so a size above the FIFO maximum cannot turn into a small
  // or negative int32_t request.
  if (size > libutilos::kFifoMaxBufferSize) return nullptr;
  return fifo.AcquireWriteBlock(static_cast<int32_t>(size));
}

using Handler = bool (*)(CheckerContext&, const char*, libutilos::FifoStreamBase&);
struct Command {
  const char* word;
  Handler handler;
};
// Each command word of the command line is compared with every entry here; a word repeated on the
// line runs its handler again.
constexpr Command kCommands[] = {
    {"cardinfo", check_cardinfo}, {"dxva", check_dxva},           {"cuda", check_cuda},
    {"aticodec", check_aticodec}, {"intelcodec", check_intelcodec},
};

// The log folder "exists" test: made absolute against the current folder; a folder that cannot be tested does not.
bool log_folder_exists(const std::string& folder) {
  // An empty folder means no log file is opened.
  if (folder.empty()) return false;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) return false;
  // A failure to test existence counts as missing, so no log file is opened.
  return std::filesystem::exists(absolute, error) && !error;
}

}  // namespace

bool check_cardinfo(CheckerContext& context, const char* word, libutilos::FifoStreamBase& fifo) {
  if (context.card_survey_done) return true;
  // Marked done before the FIFO is tried, so a record that finds no room is not attempted again in
  // this run.
  context.card_survey_done = true;
  int count = 0;
  GetVideoCardInfoEx(context, nullptr, &count);
  // The record holds a header plus one entry per enabled device, for example 2 devices give
  // kHeaderSize + 2 * card_entry::kSize bytes; with no read survey count stays 0 and only the
  // header is sent.
  const size_t size = record::kHeaderSize + static_cast<size_t>(count) * card_entry::kSize;
  uint8_t* block = acquire(fifo, size);
  if (block == nullptr) return true;
  write_record_header(block, size, word, true, static_cast<int32_t>(count * card_entry::kSize), 0);
  // The fill pass gets the same count as the size of the block, so it cannot write past the
  // acquired block.
  if (count > 0) GetVideoCardInfoEx(context, block + record::kTailOffset, &count);
  // Committed also when count is 0, so the parent receives a header-only cardinfo record.
  fifo.CommitWriteBlock(kCheckRecordKey);
  return true;
}

bool check_dxva(CheckerContext& context, const char* word, libutilos::FifoStreamBase& fifo) {
  int32_t bits = 0;
  const int32_t status = DetectVideoCard_DXVA(context, &bits);
  uint8_t* block = acquire(fifo, record::kPlainBlockSize);
  if (block != nullptr) {
    // The success flag is whether the DXVA check returned kDxvaOk; its bits go into the header's
    // last field.
    write_record_header(block, record::kPlainBlockSize, word, status == kDxvaOk, 0, bits);
    fifo.CommitWriteBlock(kCheckRecordKey);
  }
  return true;
}

bool check_cuda(CheckerContext& context, const char* word, libutilos::FifoStreamBase& fifo) {
  static constexpr LogTag kTag{"zov_check::check_cuda", 1};
  // Relies on vendor_flags set by the cardinfo fill pass; without the NVIDIA bit no record is
  // written and false is returned.
  if ((context.vendor_flags & kVendorNvidia) == 0) return false;
  int32_t mode_type = 0;
  int32_t dev_cap = 0;
  const int32_t status = DetectVideoCard_CUDA(context, &mode_type, &dev_cap);
  CheckLog(kTag, "cudaStatus = %d , modeType = %d , devCap = %d", status, mode_type, dev_cap);
  uint8_t* block = acquire(fifo, record::kCudaBlockSize);
  if (block != nullptr) {
    write_record_header(block, record::kCudaBlockSize, word, status == kCudaOk, 0, mode_type);
    // The mode type goes both into the header and the first tail field, followed by the device
    // capability.
    put_i32_le(block + record::kTailOffset, mode_type);
    put_i32_le(block + record::kTailOffset + 4, dev_cap);
    CheckLog(kTag, "AcquireWriteBlock OK.");
    fifo.CommitWriteBlock(kCheckRecordKey);
  }
  return true;
}

bool check_aticodec(CheckerContext& context, const char* word, libutilos::FifoStreamBase& fifo) {
  // Needs the AMD bit from the cardinfo fill pass; the record is marked successful whatever filter
  // type comes back, 0 included.
  if ((context.vendor_flags & kVendorAmd) == 0) return false;
  const int32_t filter_type = get_ati_filter_type(context);
  uint8_t* block = acquire(fifo, record::kPlainBlockSize);
  if (block != nullptr) {
    write_record_header(block, record::kPlainBlockSize, word, true, 0, filter_type);
    fifo.CommitWriteBlock(kCheckRecordKey);
  }
  return true;
}

bool check_intelcodec(CheckerContext& context, const char* word, libutilos::FifoStreamBase& fifo) {
  static constexpr LogTag kTag{"zov_check::check_intelcodec", 1};
  IntelCPUInfo& cpu = *context.intel_cpu;
  // A signature of -1 runs the support test now; any other signature uses the stored supported
  // flag.
  const bool supported = cpu.nProcessorSignature == -1 ? IsIntelMediaSDKSupport(context, cpu) : cpu.supported;
  if (!supported) return false;
  // The mode type is asked only when the card survey saw an Intel device; otherwise 0 is sent.
  const int32_t mode_type = (context.vendor_flags & kVendorIntel) != 0 ? intel_common::get_mode_type(context) : 0;
  uint8_t* block = acquire(fifo, record::kIntelBlockSize);
  if (block != nullptr) {
    write_record_header(block, record::kIntelBlockSize, word, true, 0, mode_type);
    put_i32_le(block + record::kTailOffset, 1);
    CheckLog(kTag, "modeType = %d , b_isQuickSyncVideoIntelCpu = %d", mode_type, 1);
    fifo.CommitWriteBlock(kCheckRecordKey);
  }
  return true;
}

int run_checker(int argc, char** argv, platform::gpu::GpuEnvironment environment) {
  // At least the FIFO name, its size and one command word are needed.
  if (argc < 4) return 0;
  // Objects of earlier parties that were all killed would otherwise stay, with their memory, for good.
  platform::sweep_stale_objects();
  const char* fifo_name = argv[1];
  // Parsed without an end check: "12abc" gives 12 and text without digits gives 0; the range check
  // below still applies.
  const long long requested_size = std::strtoll(argv[2], nullptr, 10);
  // Arguments 8 and 9 are optional; they also pass through the command loop but act only if they
  // equal a command word.
  const std::string log_folder = argc >= 9 ? argv[8] : "";
  const std::string caller_name = argc >= 10 ? argv[9] : "";

  CheckLogger& logger = GetCheckLogger();
  if (log_folder_exists(log_folder) && logger.OpenFile(log_folder + check_log_file_name(caller_name))) {
    // The log threshold is raised only when the log file opened.
    logger.set_threshold(1);
  }
  const std::time_t now = std::time(nullptr);
  char time_text[64] = {};
  // A failed time conversion leaves just a line break in the log line.
  if (ctime_r(&now, time_text) == nullptr) std::strcpy(time_text, "\n");
  CheckLog(kMainTag, "The Zovcheck %s - %s", kCheckerVersion, time_text);
  // Checked on the signed value before narrowing, so a negative or oversized request never reaches
  // CreateShared.
  if (requested_size < 0 || requested_size > libutilos::kFifoMaxBufferSize) {
    CheckLog(LogTag{"main", 0}, "fifo size %s is out of range (0 to %u bytes)", argv[2],
             libutilos::kFifoMaxBufferSize);
    logger.CloseFile();
    return 0;
  }
  const uint32_t fifo_size = static_cast<uint32_t>(requested_size);

  CheckerContext context(std::move(environment));
  // The display survey runs before the FIFO exists; the card record later reads this survey and
  // does not take another.
  DetectAllVideoCardInfos(context);

  libutilos::FifoStream fifo(fifo_name, true);
  bool created = false;
  try {
    created = fifo.CreateShared(fifo_size, kCheckFifoEntries);
  } catch (...) {
    created = false;
  }
  // An exception while creating the shared FIFO is treated like a failed creation.
  if (!created) return 0;

  // Created before any command, because the cardinfo fill pass and the Intel command read it.
  context.intel_cpu = std::make_unique<IntelCPUInfo>();
  // The card survey is forced first so the vendor flags the cuda, aticodec and intelcodec commands
  // test are set before them; when argv[3] is cardinfo, the loop runs it first.
  if (std::strcmp(argv[3], "cardinfo") != 0) check_cardinfo(context, "cardinfo", fifo);
  for (int position = 3; position < argc; ++position) {
    const char* word = argv[position];
    for (const Command& command : kCommands) {
      if (std::strcmp(word, command.word) != 0) continue;
      try {
        // A handler's false return is ignored; an exception is logged with the word and the loop
        // goes on with the next word.
        command.handler(context, word, fifo);
      } catch (...) {
        CheckLog(kMainTag, "%s", word);
      }
    }
  }
  // The FIFO closes before the Intel CPU info is released and the log file closes last, after the
  // end line.
  fifo.Close();
  context.intel_cpu.reset();
  CheckLog(kMainTag, "end\n");
  logger.CloseFile();
  return 0;
}

}  // namespace zov_check
