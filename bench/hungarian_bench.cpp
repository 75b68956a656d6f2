// Hungarian order: sorting 10,000 person names with keys computed on every comparison, through the shared
// key cache (hungarian_compare, as the database collation does), and with keys computed once; then the
// cache under 1 to 8 threads, to show that threads do not queue behind one lock.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/core/hungarian.h"

namespace {

// Distinct names built from common Hungarian family and given names, in a fixed shuffled order.
std::vector<std::string> make_names(std::size_t count) {
  static const std::vector<std::string> family = {
      "Nagy",    "Kovács",  "Tóth",     "Szabó",  "Horváth", "Varga",     "Kiss",     "Molnár", "Németh",
      "Farkas",  "Balogh",  "Papp",     "Takács", "Juhász",  "Lakatos",   "Mészáros", "Oláh",   "Simon",
      "Rácz",    "Fekete",  "Szilágyi", "Török",  "Fehér",   "Balázs",    "Gál",      "Kis",    "Szűcs",
      "Kocsis",  "Orsós",   "Pintér",   "Fodor",  "Szalai",  "Sipos",     "Magyar",   "Lukács", "Gulyás",
      "Biró",    "Király",  "Katona",   "László", "Jakab",   "Bogdán",    "Balog",    "Sándor", "Boros",
      "Fazekas", "Kelemen", "Antal",    "Orbán",  "Somogyi", "Vörös",     "Fülöp",    "Veres",  "Budai",
      "Hegedűs", "Bódi",    "Deák",     "Pap",    "Vincze",  "Dzsudzsák", "Csonka",   "Őri",    "Ördög"};
  static const std::vector<std::string> given = {
      "Anna",     "Ábel",    "Bence", "Csaba",    "Csenge",  "Dávid",  "Dorka",   "Dzsenifer", "Eszter",
      "Éva",      "Ferenc",  "Gábor", "Gyula",    "Gyöngyi", "Hanna",  "István",  "Ildikó",    "János",
      "Judit",    "Katalin", "Lajos", "Lili",     "Márton",  "Mária",  "Noémi",   "Nyikolaj",  "Olivér",
      "Orsolya",  "Ödön",    "Őrs",   "Péter",    "Réka",    "Sándor", "Szabina", "Tamás",     "Tünde",
      "Ubul",     "Úrsula",  "Ügyes", "Viktória", "Zoltán",  "Zsófia", "Zsombor", "Emese",     "Levente",
      "Boglárka", "Kristóf", "Luca",  "Máté",     "Bálint"};
  std::mt19937 rng(20250131);
  std::set<std::string> seen;
  std::vector<std::string> names;
  while (names.size() < count) {
    std::string name = family[rng() % family.size()] + " " + given[rng() % given.size()];
    if (rng() % 2) name += " " + given[rng() % given.size()];
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

const std::vector<std::string>& names_10k() {
  static const std::vector<std::string> names = make_names(10000);
  return names;
}

void BM_SortComputingKeysPerComparison(benchmark::State& state) {
  std::int64_t comparisons = 0;
  for (auto _ : state) {
    std::vector<std::string> names = names_10k();
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
      ++comparisons;
      return dorvas::compare_hungarian_keys(dorvas::hungarian_sort_key(a), dorvas::hungarian_sort_key(b)) < 0;
    });
    benchmark::DoNotOptimize(names.data());
  }
  state.SetItemsProcessed(comparisons);
}
BENCHMARK(BM_SortComputingKeysPerComparison)->Unit(benchmark::kMillisecond);

void BM_SortThroughCache(benchmark::State& state) {
  std::int64_t comparisons = 0;
  for (auto _ : state) {
    std::vector<std::string> names = names_10k();
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
      ++comparisons;
      return dorvas::hungarian_compare(a, b) < 0;
    });
    benchmark::DoNotOptimize(names.data());
  }
  state.SetItemsProcessed(comparisons);
}
BENCHMARK(BM_SortThroughCache)->Unit(benchmark::kMillisecond);

// The way to sort outside the database: one key per element, then sort by the keys.
void BM_SortByPrecomputedKeys(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<std::string>& names = names_10k();
    std::vector<dorvas::HungarianSortKey> keys;
    keys.reserve(names.size());
    for (const auto& name : names) keys.push_back(dorvas::hungarian_sort_key(name));
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names_10k().size()));
}
BENCHMARK(BM_SortByPrecomputedKeys)->Unit(benchmark::kMillisecond);

void BM_ComputeOneKey(benchmark::State& state) {
  const std::vector<std::string>& names = names_10k();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dorvas::hungarian_sort_key(names[i]));
    i = (i + 1) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComputeOneKey);

// Every thread sorts its own copy of the 10,000 names through the shared cache (more texts than it holds,
// so entries are evicted and recomputed while other threads read). Items are comparisons across all
// threads per second of wall time: flat or rising with the thread count means no serialisation.
void BM_ThreadsSortThroughCache(benchmark::State& state) {
  std::int64_t comparisons = 0;
  std::mt19937 rng(static_cast<unsigned>(state.thread_index()));
  for (auto _ : state) {
    std::vector<std::string> names = names_10k();
    std::shuffle(names.begin(), names.end(), rng);
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
      ++comparisons;
      return dorvas::hungarian_compare(a, b) < 0;
    });
    benchmark::DoNotOptimize(names.data());
  }
  state.SetItemsProcessed(comparisons);
}
BENCHMARK(BM_ThreadsSortThroughCache)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Random pairs from 4,000 names, which fit in the cache: after warm-up every lookup is a hit, so this
// measures the locking alone.
void BM_ThreadsCompareCachedPairs(benchmark::State& state) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = names_10k();
    all.resize(4000);
    return all;
  }();
  if (state.thread_index() == 0) {
    for (std::size_t i = 1; i < names.size(); ++i)
      benchmark::DoNotOptimize(dorvas::hungarian_compare(names[i - 1], names[i]));
  }
  std::mt19937 rng(static_cast<unsigned>(state.thread_index()) + 1);
  for (auto _ : state) {
    const auto& a = names[rng() % names.size()];
    const auto& b = names[rng() % names.size()];
    benchmark::DoNotOptimize(dorvas::hungarian_compare(a, b));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreadsCompareCachedPairs)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
