#include "person/verification.h"

#include <gtest/gtest.h>

namespace cameo {
namespace {

TEST(VerifyCandidates, TheDetectorDecidesWhenSureThePoseNetworkInTheMiddle) {
  struct Case {
    const char* name;
    float score, presence;  // presence the pose network would give
    Verdict expected;
    bool checked;           // whether the pose network is asked
  };
  const Case cases[] = {
      {"sure: a close-up face that shows no pose", 0.78f, 0.1f, Verdict::kPerson, false},
      {"middle, pose confirmed: a person seen from behind", 0.41f, 0.9f, Verdict::kPerson, true},
      {"middle, no pose: a swan's neck", 0.52f, 0.02f, Verdict::kNothing, true},
      {"middle, weak pose: a face in a crowd", 0.57f, 0.23f, Verdict::kCompanion, true},
      {"low, weak pose: a cat", 0.3f, 0.48f, Verdict::kNothing, true},
      {"low, pose confirmed: a dark partial person", 0.24f, 0.8f, Verdict::kPerson, true},
      {"below every check", 0.15f, 1.0f, Verdict::kNothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Candidate> candidates{{c.score}};
    int asked = 0;
    const bool anyPerson = verifyCandidates(candidates, [&](size_t) { return ++asked, c.presence; });
    EXPECT_EQ(candidates[0].verdict, c.expected);
    EXPECT_EQ(anyPerson, c.expected == Verdict::kPerson);
    EXPECT_EQ(asked, c.checked ? 1 : 0);
  }
}

TEST(VerifyCandidates, CompanionsAloneAreNoPersonAndChecksAreBounded) {
  // Ten middle-ground proposals, none confirmed: checked up to the budget,
  // the rest taken as companions on the detector's word; no person.
  std::vector<Candidate> crowd(10, Candidate{0.5f});
  int asked = 0;
  EXPECT_FALSE(verifyCandidates(crowd, [&](size_t) { return ++asked, 0.3f; }));
  EXPECT_EQ(asked, kMaxPoseChecks);
  for (const Candidate& candidate : crowd) EXPECT_EQ(candidate.verdict, Verdict::kCompanion);
  EXPECT_EQ(crowd.back().presence, -1);

  std::vector<Candidate> none;
  EXPECT_FALSE(verifyCandidates(none, [](size_t) { return 1.0f; }));
}

}  // namespace
}  // namespace cameo
