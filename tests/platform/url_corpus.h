#pragma once
// A deterministic corpus of URL inputs: real addresses from the shared
// traffic samples, mutations of them, synthetic hosts, and relative
// references against bases.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vb::url::testing {

struct CorpusCase {
  std::string input;
  std::optional<std::string> base;
};

// Real addresses found in the shared navigation and request samples.
std::vector<std::string> load_real_urls();

// At least `count` cases, the same for the same seed.
std::vector<CorpusCase> make_corpus(const std::vector<std::string>& real, std::size_t count,
                                    std::uint64_t seed);

// Query strings for the form round trip.
std::vector<std::string> make_form_corpus(std::size_t count, std::uint64_t seed);

}  // namespace vb::url::testing
