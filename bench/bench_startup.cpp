// Start-up cost of a program that links the engine library, beside the same kind of program that
// does not: each iteration starts the program and waits for it to exit. The ratio of the two reads
// in one run; the linked program's dynamic symbols and relocations are printed beside it.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

extern char** environ;

namespace {

void run_once(benchmark::State& state, const char* path) {
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) {
    state.SkipWithError("the program could not be started");
    return;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError("the program failed");
  }
}

void bm_start_plain_program(benchmark::State& state) {
  for (auto _ : state) run_once(state, INFERIUM_STARTUP_PLAIN);
}
BENCHMARK(bm_start_plain_program)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

void bm_start_linked_program(benchmark::State& state) {
  for (auto _ : state) run_once(state, INFERIUM_STARTUP_LINKED);
}
BENCHMARK(bm_start_linked_program)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

// The counts that drive the linked program's start-up cost, read with binutils.
std::string first_line_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    if (fgets(buffer, sizeof buffer, pipe)) out = buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string library = INFERIUM_STARTUP_LIBRARY;
  std::cout << "libinferium.so: " << first_line_of("nm -D --defined-only '" + library + "' | wc -l")
            << " exported symbols, " << first_line_of("readelf -rW '" + library + "' | grep -c R_X86_64")
            << " relocations, " << first_line_of("stat -c %s '" + library + "'") << " bytes, "
            << first_line_of("size '" + library + "' | awk 'NR==2 {print $1 + $2}'")
            << " bytes of code and data\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
