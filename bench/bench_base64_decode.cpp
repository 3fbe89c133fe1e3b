// Base64 decoding of weights given as text: the units' decoder over 100 MB of encoded text beside
// coreutils `base64 -d` decoding the same text from a file into /dev/null (the tool a user would
// otherwise run). Bytes per second count encoded characters; the text is the tool's own encoding
// (76-character lines) of random bytes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "inferium/units/model/base64_decode.hpp"

namespace {

constexpr std::size_t decoded_size = 75u << 20;  // 75 MiB of bytes: 100 MiB of text

struct encoded_input {
  std::filesystem::path text_file;
  std::string text;
  bool ready = false;
};

const encoded_input& input() {
  static const encoded_input in = [] {
    encoded_input made;
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string id = std::to_string(::getpid());
    const std::filesystem::path bytes_file = dir / ("inferium_bench_base64_" + id + ".bin");
    made.text_file = dir / ("inferium_bench_base64_" + id + ".txt");
    {
      std::string bytes(decoded_size, '\0');
      std::mt19937_64 random(7);
      for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t word = random();
        for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
      }
      std::ofstream out(bytes_file, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string encode = "base64 " + bytes_file.string() + " > " + made.text_file.string();
    made.ready = std::system(encode.c_str()) == 0;
    std::filesystem::remove(bytes_file);
    std::ifstream text(made.text_file, std::ios::binary);
    std::ostringstream all;
    all << text.rdbuf();
    made.text = all.str();
    return made;
  }();
  return in;
}

void BM_units_base64_decode(benchmark::State& state) {
  const encoded_input& in = input();
  if (!in.ready) {
    state.SkipWithError("coreutils base64 could not encode the input");
    return;
  }
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes = inferium::units::base64_decode(in.text);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_units_base64_decode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The tool reads the file and writes to /dev/null; the time includes starting the process.
void BM_coreutils_base64_d(benchmark::State& state) {
  const encoded_input& in = input();
  if (!in.ready) {
    state.SkipWithError("coreutils base64 could not encode the input");
    return;
  }
  const std::string command = "base64 -d " + in.text_file.string() + " > /dev/null";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const auto stop = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("base64 -d failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}
BENCHMARK(BM_coreutils_base64_d)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// Removes the text file when the program ends.
// (The path is made again here: the input itself may already be gone at that point.)
struct cleanup {
  ~cleanup() {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::temp_directory_path(ignored) /
                                ("inferium_bench_base64_" + std::to_string(::getpid()) + ".txt"),
                            ignored);
  }
} remove_input_at_exit;

}  // namespace
