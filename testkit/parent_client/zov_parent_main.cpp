// zov_parent: plays the parent application against a ZovCore process from the command line.
//
//   zov_parent [--engine PATH] [--fifo-size N] ping
//       starts the engine, sends msg_configure, stops it; prints the reply and the exit code.
//   zov_parent [--engine PATH] [--fifo-size N] run --kind K [--codec-id N] [--payload-type T --open-payload FILE]
//              --input FILE [--input-format NAME] [--packet-size N] [--output FILE] [--output-format NAME]
//              [--in-size N] [--out-size N] [--open-reply FILE] [--timeout-ms N]
//       runs one module over a file: create, open, connect, start, feed, collect, wait; then stops the engine.
// Exit code 0 when everything went as asked, 1 otherwise (the reason on standard error).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "testkit/parent_client/engine_session.h"
#include "testkit/parent_client/module_job.h"

namespace {

// Prints the usage text and the known packet format names, then returns 1, so every caller can end
// with return usage().
int usage() {
  std::fprintf(stderr,
               "usage: zov_parent [--engine PATH] [--fifo-size N] ping\n"
               "       zov_parent [--engine PATH] [--fifo-size N] run --kind K [--codec-id N]\n"
               "                  [--payload-type T --open-payload FILE] --input FILE [--input-format NAME]\n"
               "                  [--packet-size N] [--output FILE] [--output-format NAME] [--in-size N]\n"
               "                  [--out-size N] [--open-reply FILE] [--timeout-ms N]\n"
               "packet formats:");
  for (const auto& name : zovtest::packet_format_names()) std::fprintf(stderr, " %s", name.c_str());
  std::fprintf(stderr, "\n");
  return 1;
}

// Reads "--name value" pairs from argv[first] on into `options`; returns false on a lone or unknown option.
bool read_options(int argc, char** argv, int first, const std::vector<std::string>& known,
                  std::map<std::string, std::string>& options) {
  // Steps two arguments at a time, name then value. A repeated option keeps its last value. A
  // trailing name with no value fails, as an unknown name does.
  for (int i = first; i < argc; i += 2) {
    const std::string name = argv[i];
    bool is_known = false;
    for (const auto& k : known) is_known = is_known || k == name;
    if (!is_known || i + 1 >= argc) {
      std::fprintf(stderr, "zov_parent: unknown or incomplete option %s\n", name.c_str());
      return false;
    }
    options[name] = argv[i + 1];
  }
  return true;
}

int32_t number(const std::map<std::string, std::string>& options, const std::string& name, int32_t fallback) {
  const auto found = options.find(name);
  // strtol with base 0 reads "0x10" as 16 and "010" as 8. Text that is not a number gives 0, and
  // trailing characters are ignored.
  return found == options.end() ? fallback : static_cast<int32_t>(std::strtol(found->second.c_str(), nullptr, 0));
}

int report_exit(zovtest::engine_session& session) {
  // stop() yields no exit code when the engine did not end, which counts as failure. Otherwise
  // only exit code 0 counts as success.
  const auto code = session.stop();
  if (!code) {
    std::fprintf(stderr, "zov_parent: the engine did not end after msg_stop\n");
    return 1;
  }
  std::printf("engine exit code %d\n", *code);
  return *code == 0 ? 0 : 1;
}

int ping(zovtest::engine_session& session) {
  const auto reply = session.channel().configure(1, 200, 1000);
  if (!reply) {
    std::fprintf(stderr, "zov_parent: no reply to msg_configure\n");
    return 1;
  }
  std::printf("configure reply kind %d, %zu bytes\n", reply->header.kind, reply->bytes.size());
  return report_exit(session);
}

int run(zovtest::engine_session& session, const std::map<std::string, std::string>& options) {
  zovtest::module_job job;
  // Both required options are checked before anything is read or sent, so a missing one only
  // prints the usage.
  if (!options.count("--kind") || !options.count("--input")) return usage();
  job.module_kind = number(options, "--kind", 0);
  if (options.count("--codec-id")) job.codec_id = number(options, "--codec-id", 0);
  if (options.count("--payload-type")) {
    job.payload_type = number(options, "--payload-type", 0);
    // --open-payload is read only together with --payload-type; given alone, it is silently
    // ignored.
    if (options.count("--open-payload")) {
      std::ifstream file(options.at("--open-payload"), std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "zov_parent: cannot read %s\n", options.at("--open-payload").c_str());
        return 1;
      }
      job.open_payload.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  job.input_path = options.at("--input");
  if (options.count("--output")) job.output_path = options.at("--output");
  job.packet_size = static_cast<std::size_t>(number(options, "--packet-size", 4096));
  job.input_fifo_size = number(options, "--in-size", job.input_fifo_size);
  job.output_fifo_size = number(options, "--out-size", job.output_fifo_size);
  job.timeout_ms = static_cast<uint32_t>(number(options, "--timeout-ms", 30000));
  // Each format name given must be a known packet format, else the usage is printed. An absent one
  // leaves the job's own format in place.
  for (const char* which : {"--input-format", "--output-format"}) {
    if (!options.count(which)) continue;
    const auto* format = zovtest::find_packet_format(options.at(which));
    if (format == nullptr) return usage();
    (std::string(which) == "--input-format" ? job.input_format : job.output_format) = format;
  }

  const auto result = zovtest::run_module_job(session, job);
  // The open reply is written only when the module answered the open and the caller asked for a
  // file.
  if (result.open_reply && options.count("--open-reply")) {
    std::ofstream reply(options.at("--open-reply"), std::ios::binary);
    reply.write(reinterpret_cast<const char*>(result.open_reply->bytes.data()),
                static_cast<std::streamsize>(result.open_reply->bytes.size()));
  }
  std::printf("module handle %d, %zu packets in, %zu packets out\n", result.handle, result.packets_in,
              result.packets_out);
  // The engine is stopped even when the job failed. The job's error then decides the result over
  // the engine's exit code.
  const int stopped = report_exit(session);
  if (!result.ok) {
    std::fprintf(stderr, "zov_parent: %s\n", result.error.c_str());
    return 1;
  }
  return stopped;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  zovtest::engine_options engine;
  std::map<std::string, std::string> common;
  // Leading "--name value" pairs are taken as common options up to the first argument without
  // "--". A lone final "--engine" is not taken, becomes the command, and so gets the usage.
  while (at + 1 < argc && std::string(argv[at]).rfind("--", 0) == 0) {
    common[argv[at]] = argv[at + 1];
    at += 2;
  }
  for (const auto& option : common) {
    if (option.first == "--engine") engine.engine_path = option.second;
    else if (option.first == "--fifo-size") engine.fifo_size = static_cast<int32_t>(std::strtol(option.second.c_str(), nullptr, 0));
    else return usage();
  }
  // No command after the common options.
  if (at >= argc) return usage();
  const std::string command = argv[at];
  std::map<std::string, std::string> options;
  const std::vector<std::string> run_options = {"--kind",  "--codec-id",     "--payload-type", "--open-payload",
                                                "--input", "--input-format", "--packet-size",  "--output",
                                                "--output-format", "--in-size", "--out-size",  "--open-reply",
                                                "--timeout-ms"};
  if (command == "ping") {
    // ping takes no arguments of its own.
    if (at + 1 != argc) return usage();
  } else if (command == "run") {
    if (!read_options(argc, argv, at + 1, run_options, options)) return usage();
  } else {
    return usage();
  }

  // The engine starts only after the whole command line has been checked, so a bad command line
  // never starts a process.
  zovtest::engine_session session;
  if (!session.start(engine)) {
    // Names the default engine path when --engine was not given, as that is the one that failed.
    std::fprintf(stderr, "zov_parent: cannot start %s\n",
                 (engine.engine_path.empty() ? zovtest::default_engine_path() : engine.engine_path).c_str());
    return 1;
  }
  return command == "ping" ? ping(session) : run(session, options);
}
