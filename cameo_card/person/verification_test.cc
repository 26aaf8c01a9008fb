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
    const bool anyPerson = verifyCandidates(candidates, [&](size_t) { return ++asked, PoseLook{c.presence}; });
    EXPECT_EQ(candidates[0].verdict, c.expected);
    EXPECT_EQ(anyPerson, c.expected == Verdict::kPerson);
    EXPECT_EQ(asked, c.checked ? 1 : 0);
  }
}

TEST(VerifyCandidates, ThePoseNetworkConfirmsOnlyABodyOfHumanShape) {
  // The pose network sure of a body whose arm lies folded into its head (a
  // swan, a jacket on a hook): that body confirms nobody; the detector's
  // own word still counts.
  struct Case {
    const char* name;
    float score, presence;
    bool humanBody;
    Scene scene;
    Verdict expected;
  };
  const Case cases[] = {
      {"middle, sure pose on a human body: a person from behind", 0.41f, 0.91f, true, Scene::kOrdinary, Verdict::kPerson},
      {"middle, sure pose on a swan: the detector's threshold met, a companion", 0.48f, 0.86f, false, Scene::kOrdinary,
       Verdict::kCompanion},
      {"low, sure pose on a jacket: nothing", 0.27f, 0.87f, false, Scene::kOrdinary, Verdict::kNothing},
      {"sure detector: the pose network is not asked", 0.7f, 0.9f, false, Scene::kOrdinary, Verdict::kPerson},
      {"crowd, weak, sure pose on a human body: a drummer", 0.22f, 0.91f, true, Scene::kCrowd, Verdict::kPerson},
      {"crowd, weak, sure pose on no human body: nothing", 0.22f, 0.91f, false, Scene::kCrowd, Verdict::kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Candidate> candidates{{c.score}};
    const bool anyPerson = verifyCandidates(candidates, [&](size_t) { return PoseLook{c.presence, c.humanBody}; }, c.scene);
    EXPECT_EQ(candidates[0].verdict, c.expected);
    EXPECT_EQ(anyPerson, c.expected == Verdict::kPerson);
  }
}

TEST(VerifyCandidates, CompanionsAloneAreNoPersonAndChecksAreBounded) {
  // More middle-ground proposals than the budget, none confirmed: checked
  // up to the budget, the rest taken as companions on the detector's word;
  // no person.
  std::vector<Candidate> crowd(size_t(kMaxPoseChecks) + 2, Candidate{0.5f});
  int asked = 0;
  EXPECT_FALSE(verifyCandidates(crowd, [&](size_t) { return ++asked, PoseLook{0.3f}; }));
  EXPECT_EQ(asked, kMaxPoseChecks);
  for (const Candidate& candidate : crowd) EXPECT_EQ(candidate.verdict, Verdict::kCompanion);
  EXPECT_EQ(crowd.back().presence, -1);

  std::vector<Candidate> none;
  EXPECT_FALSE(verifyCandidates(none, [](size_t) { return PoseLook{1.0f}; }));
}

TEST(VerifyCandidates, InACrowdAWeakProposalNeedsASurePoseAndTheChecksGoFurther) {
  struct Case {
    const char* name;
    float score, presence;
    Verdict ordinary, crowd;
  };
  const Case cases[] = {
      {"weak, middling pose: a banner's letter", 0.25f, 0.66f, Verdict::kPerson, Verdict::kNothing},
      {"weak, sure pose: a kneeling drummer", 0.22f, 0.91f, Verdict::kPerson, Verdict::kPerson},
      {"believed, middling pose: the detector vouches", 0.45f, 0.66f, Verdict::kPerson, Verdict::kPerson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Scene scene : {Scene::kOrdinary, Scene::kCrowd}) {
      std::vector<Candidate> candidates{{c.score}};
      verifyCandidates(candidates, [&](size_t) { return PoseLook{c.presence}; }, scene);
      EXPECT_EQ(candidates[0].verdict, scene == Scene::kCrowd ? c.crowd : c.ordinary);
    }
  }
  // Small people lie far down a crowd's ranks: the last of many weak
  // proposals is still checked.
  std::vector<Candidate> crowd(size_t(kMaxCrowdPoseChecks), Candidate{0.3f});
  int asked = 0;
  EXPECT_TRUE(verifyCandidates(crowd, [&](size_t i) { return ++asked, PoseLook{i + 1 == crowd.size() ? 0.9f : 0.1f}; },
                               Scene::kCrowd));
  EXPECT_EQ(asked, kMaxCrowdPoseChecks);
  EXPECT_EQ(crowd.back().verdict, Verdict::kPerson);
}

TEST(VerifyCandidates, AHeadTheFaceNetworkFindsMakesADeniedProposalACompanion) {
  struct Case {
    const char* name;
    float score, presence, head;  // head: what the face network would give
    Verdict expected;
    bool headAsked;
  };
  const Case cases[] = {
      {"a back-row man the pose network denies, his head found", 0.53f, 0.0f, 0.71f, Verdict::kCompanion, true},
      {"below the detector's threshold, his head found", 0.43f * 0.99f, 0.22f, 0.80f, Verdict::kCompanion, true},
      {"denied, only a doubtful face: swans' reflections", 0.28f, 0.08f, 0.53f, Verdict::kNothing, true},
      {"denied, no head", 0.52f, 0.02f, 0.0f, Verdict::kNothing, true},
      {"already a companion: the face network is not asked", 0.57f, 0.23f, 0.9f, Verdict::kCompanion, false},
      {"confirmed by the pose network: not asked", 0.41f, 0.9f, 0.0f, Verdict::kPerson, false},
      {"below every check: not asked", 0.15f, 0.0f, 0.9f, Verdict::kNothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Scene scene : {Scene::kOrdinary, Scene::kCrowd}) {
      std::vector<Candidate> candidates{{c.score}};
      int asked = 0;
      // A head is a companion's witness, never a person's: alone it makes
      // no photograph hold people.
      EXPECT_EQ(verifyCandidates(
                    candidates, [&](size_t) { return PoseLook{c.presence, true}; }, scene, [&](size_t) { return ++asked, c.head; }),
                c.expected == Verdict::kPerson);
      EXPECT_EQ(candidates[0].verdict, c.expected);
      EXPECT_EQ(asked, c.headAsked ? 1 : 0);
      EXPECT_EQ(candidates[0].head, c.headAsked ? c.head : -1);
    }
  }
  // Past the pose checks' budget a proposal is taken on the detector's
  // word alone, and no face is looked for.
  std::vector<Candidate> many(size_t(kMaxPoseChecks) + 1, Candidate{0.3f});
  int asked = 0;
  verifyCandidates(many, [](size_t) { return PoseLook{0.0f, true}; }, Scene::kOrdinary, [&](size_t) { return ++asked, 0.9f; });
  EXPECT_EQ(asked, kMaxPoseChecks);
  EXPECT_EQ(many.back().verdict, Verdict::kNothing);
}

TEST(VerifyCandidates, ABoxMostlyInsideBetterPeopleOfItsScaleIsNothingNew) {
  // Two sure people side by side; weaker proposals the pose network would
  // confirm (their crops show people).
  const PixelBox left{0, 0, 100, 200}, right{100, 0, 200, 200};
  struct Case {
    const char* name;
    PixelBox box;
    Verdict expected;
  };
  const Case cases[] = {
      {"around both: nothing new", {20, 0, 180, 200}, Verdict::kNothing},
      {"their legs and what lies in front: nothing new", {0, 100, 160, 260}, Verdict::kNothing},
      {"beside them, overlapping a little: a person", {170, 0, 270, 200}, Verdict::kPerson},
      {"small, far behind inside one box: a person", {40, 40, 60, 80}, Verdict::kPerson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Candidate> candidates{{0.9f, -1, Verdict::kNothing, left}, {0.8f, -1, Verdict::kNothing, right},
                                      {0.3f, -1, Verdict::kNothing, c.box}};
    int asked = 0;
    EXPECT_TRUE(verifyCandidates(candidates, [&](size_t) { return ++asked, PoseLook{0.95f}; }));
    EXPECT_EQ(candidates[2].verdict, c.expected);
    EXPECT_EQ(asked, c.expected == Verdict::kPerson ? 1 : 0);  // nothing new is not even checked
  }
  EXPECT_DOUBLE_EQ(coveredShare({0, 0, 100, 100}, {{0, 0, 50, 100}}), 0.5);
  EXPECT_DOUBLE_EQ(coveredShare({0, 0, 100, 100}, {}), 0.0);
  EXPECT_DOUBLE_EQ(coveredShare({5, 5, 5, 9}, {{0, 0, 10, 10}}), 0.0);
}

}  // namespace
}  // namespace cameo
