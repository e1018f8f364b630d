// campaign: boots boot images with corrupted payloads on the bench and checks
// every run (see campaign.h for the checks).
//
//   campaign [--runs N] [--seed S] [--jobs J] [--verbose]
//
// `campaign --help` describes the options and the exit status.
// Replay one run: campaign --seed S --runs 1 --verbose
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
#include "tools/cli.h"

namespace {

const char kUsage[] = "usage: campaign [--runs N] [--seed S] [--jobs J] [--verbose]";

// The values double as indices into kOptions: main looks names up with kOptions[g.option] and
// switches on the same number. An option added, removed or moved in one list needs the same change
// at the same position in the other.
enum OptionId { OPT_RUNS, OPT_SEED, OPT_JOBS, OPT_VERBOSE, OPT_HELP };
const std::vector<cli::Option> kOptions = {
    {"runs", 0, "N"}, {"seed", 0, "S"}, {"jobs", 0, "J"}, {"verbose", 'v', nullptr}, {"help", 'h', nullptr},
};

// Each job is a thread with its own board (a RAM image of its own): beyond
// this many the set-up would run out of threads or memory long before the
// runs gained anything.
constexpr uint64_t kJobsMax = 1024;

std::string help_text(uint64_t default_jobs) {
  return std::string(kUsage) +
         "\n\n"
         "Boots boot images whose payload header or coded data were corrupted on the\n"
         "bench and checks every run: the ending, the console transcript, the stores\n"
         "and loads, and the instruction budget (tests/campaign/campaign.h).\n"
         "\n"
         "Options:\n"
         "  --runs N       number of boots (default 100); run k uses seed S + k\n"
         "  --seed S       first seed (default 1)\n"
         "  --jobs J       boots at a time, each on its own board, 1 to " + std::to_string(kJobsMax) +
         "\n"
         "                 (default: the number of cores, here " + std::to_string(default_jobs) + ")\n"
         "  -v, --verbose  a line per run; with --runs 1 also the console and each check\n"
         "  -h, --help     print this help on standard output and exit\n"
         "Numbers are decimal, or hexadecimal after 0x; a leading 0 (octal) is refused.\n"
         "Replay one run: campaign --seed S --runs 1 --verbose\n"
         "\n"
         "Exit status: 0 when every run passed every check; 1 when a run failed one\n"
         "(each failing run is printed with its seed); 2 for a bad option or argument\n"
         "or a failed set-up (one line on standard error says which).\n";
}

[[noreturn]] void bad_arguments(const std::string& message) {
  std::fprintf(stderr, "campaign: %s\n", message.c_str());
  std::exit(2);
}

std::string line_of(const campaign::Report& rep, const std::vector<campaign::BaseImage>& bases) {
  char head[160];
  // Only the fixed part goes through the buffer, where snprintf cuts an overlong text instead of
  // overrunning it. The corruption's description, whose length depends on the run, is appended as
  // a string and is not cut.
  std::snprintf(head, sizeof head, "seed %llu: %s, %s, %llu instructions: ",
                (unsigned long long)rep.run.seed, bases[rep.run.base].name.c_str(),
                campaign::outcome_name(rep.outcome), (unsigned long long)rep.result.instructions);
  return head + rep.run.corruption.describe();
}

// Called with main's mutex held, as these many lines would otherwise mix with those of other
// workers.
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
  // The verdicts are derived again from the report: a boot that halts but printed an unknown text
  // shows ending ok and transcript FAILED, as Outcome::Other here stands for no match.
  std::printf("  checks: ending %s; transcript %s; stores, loads and budget %s%s\n",
              r.stop == sim::Stop::HandOver || r.stop == sim::Stop::Halt ? "ok" : "FAILED",
              rep.outcome != campaign::Outcome::Other ? "ok" : "FAILED",
              r.violations.empty() ? "ok" : "FAILED",
              rep.kernel_expected_unchanged ? "; kernel must equal the original" : "");
  for (const auto& p : rep.problems) std::printf("  PROBLEM: %s\n", p.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t default_jobs = std::max(1u, std::thread::hardware_concurrency());
  uint64_t runs = 100, seed = 1, jobs = std::min(default_jobs, kJobsMax);
  bool verbose = false;
  const cli::Parsed args = cli::parse(argc, argv, kOptions, kUsage);
  if (!args.ok) bad_arguments(args.error);
  // Help gets a pass of its own before any number is converted, so a malformed number beside
  // --help does not keep the help from being printed. A command line that cli::parse itself
  // rejects has already ended with status 2.
  for (const cli::Given& g : args.given) {
    if (g.option == OPT_HELP) {
      std::fputs(help_text(default_jobs).c_str(), stdout);
      return 0;
    }
  }
  for (const cli::Given& g : args.given) {
    const std::string name = std::string("--") + kOptions[g.option].name;
    std::string error;
    bool ok = true;
    switch (g.option) {
      case OPT_RUNS: ok = cli::parse_number(name, g.value, 0, UINT64_MAX, &runs, &error); break;
      case OPT_SEED: ok = cli::parse_number(name, g.value, 0, UINT64_MAX, &seed, &error); break;
      // The lower bound of 1 matters: with zero jobs the pool would stay empty, no run would be
      // booted and the exit status would still be 0.
      case OPT_JOBS: ok = cli::parse_number(name, g.value, 1, kJobsMax, &jobs, &error); break;
      case OPT_VERBOSE: verbose = true; break;
    }
    if (!ok) bad_arguments(error);
  }
  if (!args.operands.empty()) bad_arguments("unexpected argument '" + args.operands[0] + "' (" + kUsage + ")");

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
  // Workers touch outcomes, failed, instructions and last_progress only while they hold mu; main
  // reads the first three without it once every thread is joined.
  std::map<std::string, uint64_t> outcomes;
  std::vector<campaign::Report> failed;
  uint64_t instructions = 0;
  const auto start = std::chrono::steady_clock::now();
  auto last_progress = start;
  // Aims at about twenty progress lines in a long campaign, but counts at least 50 runs between
  // them: 100 runs give max(50, 5) = 50, 10000 runs give 500.
  const uint64_t progress_every = std::max<uint64_t>(50, runs / 20);

  auto worker = [&] {
    for (;;) {
      // The atomic increment gives each index to one worker, so no run is booted twice or skipped.
      // Each worker also draws one index past the end before it stops: 100 runs on 8 threads leave
      // next at 108.
      const uint64_t k = next++;
      if (k >= runs) return;
      campaign::Report rep;
      // An exception that leaves a thread's function ends the whole process through
      // std::terminate, so a throwing bench is turned into a failed run here. rep still has its
      // default values then: plan rebuilds the run from the seed so that the report can name it,
      // and the outcome stays Other with zero instructions.
      try {
        rep = campaign::execute(bases, seed + k);
      } catch (const std::exception& e) {
        rep.run = campaign::plan(bases, seed + k);
        rep.problems.push_back(std::string("the bench threw: ") + e.what());
      }
      // Taken only after the boot, so boots overlap while the bookkeeping and the lines printed
      // for one run stay together.
      std::lock_guard<std::mutex> lock(mu);
      const uint64_t n = ++done;
      instructions += rep.result.instructions;
      const bool bad = !rep.problems.empty();
      ++outcomes[campaign::outcome_name(rep.outcome)];
      if (verbose || bad) std::printf("%s%s\n", bad ? "FAILED " : "", line_of(rep, bases).c_str());
      if (bad && !verbose)
        for (const auto& p : rep.problems) std::printf("  %s\n", p.c_str());
      if (verbose && (runs == 1 || bad)) print_details(rep, bases);
      // rep is moved from here, so nothing below may read it.
      if (bad) failed.push_back(std::move(rep));
      const auto now = std::chrono::steady_clock::now();
      // n < runs leaves the last run to the summary. The time limit covers slow boots, where the
      // next multiple of progress_every is long in coming.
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
  // The keys must match the texts of campaign::outcome_name exactly: operator[] creates a missing
  // entry with 0, so a differing spelling would print as no runs at all.
  std::printf("  hand-overs: %llu\n", (unsigned long long)outcomes["hand-over"]);
  std::printf("  halts: data error %llu, properties %llu, kernel size %llu, RAM %llu\n",
              (unsigned long long)outcomes["data error"], (unsigned long long)outcomes["properties"],
              (unsigned long long)outcomes["kernel size"], (unsigned long long)outcomes["RAM"]);
  if (outcomes["other"]) std::printf("  no known transcript: %llu\n", (unsigned long long)outcomes["other"]);
  std::printf("  runs with violations: %zu\n", failed.size());
  if (!failed.empty()) {
    // Workers finish in no fixed order; sorting by seed keeps the list comparable between
    // campaigns.
    std::sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) { return a.run.seed < b.run.seed; });
    std::printf("  failing seeds (replay with --seed S --runs 1 --verbose):");
    for (const auto& f : failed) std::printf(" %llu", (unsigned long long)f.run.seed);
    std::printf("\n");
  }
  return failed.empty() ? 0 : 1;
}
