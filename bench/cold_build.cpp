// Cold, single-shot building and lowering: what a compiler pays when it calls the library once per
// model. One process builds one chain of N operations (gemm, add of a bias, Gelu, in turn; see
// build_chain_graph), then lowers it once, and prints nanoseconds per operation for each step.
// With `repeats` it builds the benchmark workload with loops instead (build_workload_graph, the
// graph of LowerWorkloadGraph), whose lowering holds loop bodies and sequence conversions. Last it
// optimizes the lowering once, handed over (`move`, the default) or read as a copy (`copy`), as a
// compiler that optimizes after lowering would: both steps in the same fresh process.
//
//   cold_build [operations] [chain|repeats] [move|copy] [fresh|prefaulted]
//                                                          (default 1000000 chain move fresh)
//
// `prefaulted` takes first touches out of the steps, to show the code's own work: before the first
// timer it tells the C library's allocator to keep every block on its heap and never return memory
// to the kernel, and touches and frees 4 KiB of heap per operation, so that the steps allocate
// from pages already present. Available with the GNU C library; elsewhere it is refused.
//
// Bytes are counted through a replacement of the global operator new and delete in this program:
// every byte requested and not yet released (allocator overhead not included). Reported: the
// bytes the finished graph holds, the peak held while building (growth that copies a list holds
// the old and the new buffer at once), the bytes the lowered graph holds and the peak held while
// lowering (its working tables besides what it keeps). Each step also
// reports its calls of operator new and its page faults (first touches of fresh pages, from
// getrusage), both per operation, and the CPU time the process spent in it: on a shared machine a
// single shot's wall-clock time includes whatever else ran, its CPU time does not.
//
// Last, the same process writes as many bytes as the graph and the lowering hold into fresh memory
// of its own (2 MiB blocks from operator new), and times that: first touch of that many bytes,
// which no storage layout avoids, is the floor under each cold step.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <time.h>

#include "counting_new.hpp"
#include "graph_workload.hpp"
#include "vorn/codegen/mid.hpp"

namespace {

namespace graph = vorn_codegen::graph;
namespace mid = vorn_codegen::mid;
using Clock = std::chrono::steady_clock;

// Nanoseconds to write `bytes` into fresh memory in chunks of 2 MiB, which go to `blocks` (sized
// first, so that growing it is not timed) and stay allocated, so that each block is fresh.
double fresh_write_nanoseconds(std::size_t bytes, std::vector<void*>& blocks) {
  constexpr std::size_t kBlock = std::size_t{2} << 20;
  blocks.reserve(blocks.size() + bytes / kBlock + 1);
  const auto start = Clock::now();
  for (std::size_t written = 0; written < bytes; written += kBlock) {
    blocks.push_back(::operator new(kBlock));
    std::memset(blocks.back(), 1, kBlock);
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double nanoseconds(Clock::duration duration) { return std::chrono::duration<double, std::nano>(duration).count(); }

// Minor page faults of this process so far.
double page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

// CPU time of this process so far (user and system, page faults included).
double cpu_nanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Makes the allocator serve the next `bytes` from pages already touched (see `prefaulted` above).
bool prefault_heap(std::size_t bytes) {
#if defined(__GLIBC__)
  if (mallopt(M_MMAP_MAX, 0) == 0 || mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max()) == 0 ||
      mallopt(M_TOP_PAD, 0) == 0)
    return false;
  void* heap = std::malloc(bytes);
  if (heap == nullptr) return false;
  // Touch one byte per page through a volatile pointer, so that the writes are not removed with
  // the block they fill.
  volatile char* const page = static_cast<char*>(heap);
  for (std::size_t offset = 0; offset < bytes; offset += 4096) page[offset] = 1;
  std::free(heap);
  return true;
#else
  (void)bytes;
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t operations = argc > 1 ? std::stoul(argv[1]) : 1'000'000;
  const double count = static_cast<double>(operations);

  const bool repeats = argc > 2 && std::string_view(argv[2]) == "repeats";
  const bool copy = argc > 3 && std::string_view(argv[3]) == "copy";
  const bool prefaulted = argc > 4 && std::string_view(argv[4]) == "prefaulted";
  if (prefaulted && !prefault_heap(operations * 4096)) {
    std::fprintf(stderr, "prefaulted: the heap could not be prepared\n");
    return 1;
  }

  const std::size_t before_build = in_use_bytes();
  const std::size_t build_allocations = allocations;
  const double build_faults = page_faults();
  peak_bytes = live_bytes;
  const std::size_t live_before_build = live_bytes;
  const double build_cpu_start = cpu_nanoseconds();
  const auto build_start = Clock::now();
  std::optional<graph::ComputeGraph> built =
      repeats ? graph::build_workload_graph(operations) : graph::build_chain_graph(operations);
  const auto build_time = Clock::now() - build_start;
  const double build_cpu = cpu_nanoseconds() - build_cpu_start;
  const double built_faults = page_faults() - build_faults;
  const std::size_t built_allocations = allocations - build_allocations;
  const std::size_t graph_bytes = in_use_bytes() - before_build;
  const std::size_t build_peak = peak_bytes - live_before_build;

  const mid::TensorFormat f16_rows{mid::Precision::F16{}, mid::row_major(mid::Sharding::Rows, 4)};
  mid::LoweringConfig config{4};
  for (const graph::GraphInput& input : built->inputs()) config = std::move(config).with_input(input.value, f16_rows);
  const mid::ToyCostModel model;

  const std::size_t before_lower = in_use_bytes();
  const std::size_t live_before_lower = live_bytes;
  peak_bytes = live_bytes;
  const std::size_t lower_allocations = allocations;
  const double lower_faults = page_faults();
  const double lower_cpu_start = cpu_nanoseconds();
  const auto lower_start = Clock::now();
  auto lowered = mid::lower(*built, config, model);
  const auto lower_time = Clock::now() - lower_start;
  const double lower_cpu = cpu_nanoseconds() - lower_cpu_start;
  const double lowered_faults = page_faults() - lower_faults;
  const std::size_t lowered_allocations = allocations - lower_allocations;
  const std::size_t lowered_bytes = in_use_bytes() - before_lower;
  const std::size_t lower_peak = peak_bytes - live_before_lower;
  if (!lowered) {
    std::fprintf(stderr, "lowering failed: %s\n", to_string(lowered.error()).c_str());
    return 1;
  }

  const std::size_t before_optimize = in_use_bytes();
  const std::size_t live_before_optimize = live_bytes;
  peak_bytes = live_bytes;
  const std::size_t optimize_allocations = allocations;
  const double optimize_faults = page_faults();
  const double optimize_cpu_start = cpu_nanoseconds();
  const auto optimize_start = Clock::now();
  const mid::MidGraph optimized = copy ? mid::optimize(*lowered, model) : mid::optimize(*std::move(lowered), model);
  const auto optimize_time = Clock::now() - optimize_start;
  const double optimize_cpu = cpu_nanoseconds() - optimize_cpu_start;
  const double optimized_faults = page_faults() - optimize_faults;
  const std::size_t optimized_allocations = allocations - optimize_allocations;
  // Moved, the lowering's blocks are released as the optimized graph takes its place: counted from
  // the bytes held before, the change can be negative.
  const double optimize_held = static_cast<double>(in_use_bytes()) - static_cast<double>(before_optimize);
  const std::size_t optimize_peak = peak_bytes - live_before_optimize;

  std::printf("graph                   %s\n", repeats ? "workload with repeats" : "chain");
  std::printf("operations              %zu\n", operations);
  std::printf("heap                    %s\n", prefaulted ? "prefaulted" : "fresh");
  std::printf("build ns/op             %.0f\n", nanoseconds(build_time) / count);
  std::printf("lower ns/op             %.0f\n", nanoseconds(lower_time) / count);
  std::printf("lower / build           %.2f\n", nanoseconds(lower_time) / nanoseconds(build_time));
  std::printf("build CPU ns/op         %.0f\n", build_cpu / count);
  std::printf("lower CPU ns/op         %.0f\n", lower_cpu / count);
  std::printf("lower / build, CPU      %.2f\n", lower_cpu / build_cpu);
  std::printf("optimize (%s) ns/op   %.0f\n", copy ? "copy" : "move", nanoseconds(optimize_time) / count);
  std::printf("optimize / lower        %.2f\n", nanoseconds(optimize_time) / nanoseconds(lower_time));
  std::printf("optimize / lower, CPU   %.2f\n", optimize_cpu / lower_cpu);
  std::printf("graph bytes/op held     %.1f\n", static_cast<double>(graph_bytes) / count);
  std::printf("graph bytes/op peak     %.1f\n", static_cast<double>(build_peak) / count);
  std::printf("lowered bytes/op held   %.1f\n", static_cast<double>(lowered_bytes) / count);
  std::printf("lowered bytes/op peak   %.1f\n", static_cast<double>(lower_peak) / count);
  std::printf("optimize bytes/op added %.1f\n", optimize_held / count);
  std::printf("optimize bytes/op peak  %.1f\n", static_cast<double>(optimize_peak) / count);
  std::printf("build allocations/op    %.3f\n", static_cast<double>(built_allocations) / count);
  std::printf("lower allocations/op    %.3f\n", static_cast<double>(lowered_allocations) / count);
  std::printf("optimize allocations/op %.3f\n", static_cast<double>(optimized_allocations) / count);
  std::printf("build page faults/op    %.4f\n", built_faults / count);
  std::printf("lower page faults/op    %.4f\n", lowered_faults / count);
  std::printf("optimize page faults/op %.4f\n", optimized_faults / count);
  // Measured after the report above is complete, so that these writes disturb nothing in it.
  std::vector<void*> blocks;
  const double graph_floor = fresh_write_nanoseconds(graph_bytes, blocks);
  const double lowered_floor = fresh_write_nanoseconds(lowered_bytes, blocks);
  std::printf("fresh write of graph bytes, ns/op     %.0f\n", graph_floor / count);
  std::printf("fresh write of lowered bytes, ns/op   %.0f\n", lowered_floor / count);
  for (void* block : blocks) ::operator delete(block);
  return 0;
}
