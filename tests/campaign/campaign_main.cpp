// campaign: boots boot images with corrupted payloads on the bench and checks
// every run (see campaign.h for the checks).
//
//   campaign [--runs N] [--seed S] [--jobs J] [--verbose]
//     --runs N    number of boots (default 100); run k uses seed S + k
//     --seed S    first seed (default 1)
//     --jobs J    boots at a time, each on its own board (default: all cores)
//     --verbose   a line per run; with --runs 1 also the console and each check
//
// Replay one run: campaign --seed S --runs 1 --verbose
// Exit status: 0 when every run passed every check, 1 otherwise (each failing
// run is printed with its seed), 2 for bad arguments or a failed set-up.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/campaign/campaign.h"

namespace {

void usage() { std::fprintf(stderr, "usage: campaign [--runs N] [--seed S] [--jobs J] [--verbose]\n"); }

bool parse_u64(const char* s, uint64_t* out) {
  if (!s || !*s || *s == '-') return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, 0);
  if (*end) return false;
  *out = v;
  return true;
}

std::string line_of(const campaign::Report& rep, const std::vector<campaign::BaseImage>& bases) {
  char head[160];
  std::snprintf(head, sizeof head, "seed %llu: %s, %s, %llu instructions: ",
                (unsigned long long)rep.run.seed, bases[rep.run.base].name.c_str(),
                campaign::outcome_name(rep.outcome), (unsigned long long)rep.result.instructions);
  return head + rep.run.corruption.describe();
}

void print_details(const campaign::Report& rep, const std::vector<campaign::BaseImage>& bases) {
  const campaign::BaseImage& b = bases[rep.run.base];
  const campaign::Header& h = rep.header;
  const sim::RunResult& r = rep.result;
  std::printf("  image %s (lc %u lp %u pb %u, kernel %zu bytes, payload %zu bytes at %s, gap %u bytes)\n",
              b.elf.c_str(), b.lc, b.lp, b.pb, b.kernel.size(), b.payload.size(), sim::hex32(b.payload_start).c_str(),
              b.bss_start - b.payload_end);
  std::printf("  header: properties %u, kernel size %u, %s\n", h.properties, h.kernel_size,
              h.accepted() ? "accepted" : campaign::outcome_name(h.refusal));
  std::printf("  boot arguments %s %s %s %s; budget %llu instructions\n", sim::hex32(rep.run.args[0]).c_str(),
              sim::hex32(rep.run.args[1]).c_str(), sim::hex32(rep.run.args[2]).c_str(),
              sim::hex32(rep.run.args[3]).c_str(), (unsigned long long)campaign::instruction_budget(h));
  std::printf("  stop: %s at pc %s%s%s%s%s\n", sim::stop_name(r.stop), sim::hex32(r.pc).c_str(),
              r.stop_symbol.empty() ? "" : " in ", r.stop_symbol.c_str(), r.fault.empty() ? "" : ": ",
              r.fault.c_str());
  std::printf("  console: \"%s\"\n", campaign::printable(r.console).c_str());
  std::printf("  checks: ending %s; transcript %s; stores, loads and budget %s%s\n",
              r.stop == sim::Stop::HandOver || r.stop == sim::Stop::Halt ? "ok" : "FAILED",
              rep.outcome != campaign::Outcome::Other ? "ok" : "FAILED",
              r.violations.empty() ? "ok" : "FAILED",
              rep.kernel_expected_unchanged ? "; kernel must equal the original" : "");
  for (const auto& p : rep.problems) std::printf("  PROBLEM: %s\n", p.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t runs = 100, seed = 1, jobs = std::max(1u, std::thread::hardware_concurrency());
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    bool ok = true;
    if (a == "--runs") ok = parse_u64(i + 1 < argc ? argv[++i] : nullptr, &runs);
    else if (a == "--seed") ok = parse_u64(i + 1 < argc ? argv[++i] : nullptr, &seed);
    else if (a == "--jobs") ok = parse_u64(i + 1 < argc ? argv[++i] : nullptr, &jobs) && jobs > 0;
    else if (a == "--verbose" || a == "-v") verbose = true;
    else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else ok = false;
    if (!ok) {
      std::fprintf(stderr, "campaign: bad argument '%s'\n", a.c_str());
      usage();
      return 2;
    }
  }

  std::vector<campaign::BaseImage> bases;
  std::string err;
  if (!campaign::prepare_bases(&bases, &err)) {
    std::fprintf(stderr, "campaign: %s\n", err.c_str());
    return 2;
  }
  std::printf("campaign: %llu runs from seed %llu on %zu images, %llu at a time\n", (unsigned long long)runs,
              (unsigned long long)seed, bases.size(), (unsigned long long)jobs);
  std::fflush(stdout);

  std::atomic<uint64_t> next{0}, done{0};
  std::mutex mu;
  std::map<std::string, uint64_t> outcomes;
  std::vector<campaign::Report> failed;
  uint64_t instructions = 0;
  const auto start = std::chrono::steady_clock::now();
  auto last_progress = start;
  const uint64_t progress_every = std::max<uint64_t>(50, runs / 20);

  auto worker = [&] {
    for (;;) {
      const uint64_t k = next++;
      if (k >= runs) return;
      campaign::Report rep;
      try {
        rep = campaign::execute(bases, seed + k);
      } catch (const std::exception& e) {
        rep.run = campaign::plan(bases, seed + k);
        rep.problems.push_back(std::string("the bench threw: ") + e.what());
      }
      std::lock_guard<std::mutex> lock(mu);
      const uint64_t n = ++done;
      instructions += rep.result.instructions;
      const bool bad = !rep.problems.empty();
      ++outcomes[campaign::outcome_name(rep.outcome)];
      if (verbose || bad) std::printf("%s%s\n", bad ? "FAILED " : "", line_of(rep, bases).c_str());
      if (bad && !verbose)
        for (const auto& p : rep.problems) std::printf("  %s\n", p.c_str());
      if (verbose && (runs == 1 || bad)) print_details(rep, bases);
      if (bad) failed.push_back(std::move(rep));
      const auto now = std::chrono::steady_clock::now();
      if (!verbose && n < runs && (n % progress_every == 0 || now - last_progress > std::chrono::seconds(10))) {
        last_progress = now;
        std::printf("campaign: %llu/%llu runs, %zu failed\n", (unsigned long long)n, (unsigned long long)runs,
                    failed.size());
      }
      std::fflush(stdout);
    }
  };
  std::vector<std::thread> pool;
  for (uint64_t j = 0; j < std::min(jobs, runs); ++j) pool.emplace_back(worker);
  for (auto& t : pool) t.join();

  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\ncampaign: %llu runs in %.1f s, %.0f million instructions\n", (unsigned long long)runs, secs,
              double(instructions) / 1e6);
  std::printf("  hand-overs: %llu\n", (unsigned long long)outcomes["hand-over"]);
  std::printf("  halts: data error %llu, properties %llu, kernel size %llu, RAM %llu\n",
              (unsigned long long)outcomes["data error"], (unsigned long long)outcomes["properties"],
              (unsigned long long)outcomes["kernel size"], (unsigned long long)outcomes["RAM"]);
  if (outcomes["other"]) std::printf("  no known transcript: %llu\n", (unsigned long long)outcomes["other"]);
  std::printf("  runs with violations: %zu\n", failed.size());
  if (!failed.empty()) {
    std::sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) { return a.run.seed < b.run.seed; });
    std::printf("  failing seeds (replay with --seed S --runs 1 --verbose):");
    for (const auto& f : failed) std::printf(" %llu", (unsigned long long)f.run.seed);
    std::printf("\n");
  }
  return failed.empty() ? 0 : 1;
}
