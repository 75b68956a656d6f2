/*
 * These tests pin when a previewed timetable edit may be committed. A preview hands out a signed
 * token, the test then alters the token, the command, the clock or the stored rows, and the commit
 * must either go through or be refused with a given code and text. Later tests cover warning codes
 * and texts, two commits racing for one slot, log lines, rollback after a failed write, and the
 * parsing of conflict keys. Looped cases share the fixture's database, so a case that changes rows
 * has to put them back before the next one previews.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/logging.h"
#include "tests/services/timetable/editing/edit_service_test_fixture.h"

namespace dorvas {
namespace {

using testing::EditServiceTest;

// These four refusals are told apart by text because the code does not separate them: the tests
// below see "stale_preview" for an invalid token, for a changed state and for a changed outcome
// alike.
constexpr std::string_view TOKEN_INVALID = "Az előnézet lejárt vagy nem ellenőrizhető. Próbáld újra.";
constexpr std::string_view OTHER_COMMAND = "Az előnézet nem ehhez a módosításhoz tartozik.";
constexpr std::string_view STATE_CHANGED = "Az órarend az előnézet óta megváltozott. Próbáld újra.";
constexpr std::string_view OUTCOME_CHANGED = "A módosítás feltételei az előnézet óta megváltoztak.";

// The token with its payload replaced by `payload` and the old signature kept.
std::string with_payload(const std::string& token, const std::string& payload) {
  // The tail starts at the full stop, so separator and signature are carried over unchanged. The
  // token must contain a full stop: otherwise find gives npos and substr throws std::out_of_range.
  return _b64encode(payload) + token.substr(token.find('.'));
}

// Each case previews the same move, derives a token from the preview's, moves the clock and
// commits through a signer of its choice. Only the untouched token, checked with the issuing
// signer and within its lifetime, may commit.
TEST_F(EditServiceTest, CommitRefusesTokensThatAreNotGenuineAndFresh) {
  // Signs with a key of its own, so it stands for a process that no longer has the key the token
  // was issued with.
  const PreviewTokenSigner restarted{std::string(32, '\x08')};
  struct Case {
    std::string name;
    std::int64_t seconds_later;
    // Null marks the case whose token the loop builds and signs itself; its `token` function is
    // empty and must not be called. The commit then uses the fixture's signer.
    const PreviewTokenSigner* commit_signer;
    std::function<std::string(const std::string&)> token;
    std::string_view message;  // empty: committed
  };
  const auto same = [](const std::string& token) { return token; };
  // The first two cases fix the boundary: a token aged exactly PREVIEW_TOKEN_TTL_SECONDS is still
  // accepted, and one second more expires it.
  const std::vector<Case> cases = {
      {"fresh at the last second", PREVIEW_TOKEN_TTL_SECONDS, &signer, same, ""},
      {"expired", PREVIEW_TOKEN_TTL_SECONDS + 1, &signer, same, TOKEN_INVALID},
      {"issued before a restart", 0, &restarted, same, TOKEN_INVALID},
      {"payload altered", 0, &signer,
       [](const std::string& token) {
         std::string payload = *_b64decode(token.substr(0, token.find('.')));
         // Both quoted words are 9 characters long, so the payload stays well formed with its
         // length unchanged and only the signature can give the change away. If the payload did
         // not hold "allowed", replace would throw at npos rather than let the case pass
         // unaltered.
         payload.replace(payload.find("\"allowed\""), 9, "\"warning\"");
         return with_payload(token, payload);
       },
       TOKEN_INVALID},
      {"signature altered", 0, &signer,
       [](const std::string& token) {
         // The first character of the signature: all six of its bits count.
         std::string out = token;
         // The last character would be a poor choice: in unpadded base64 it can carry bits that do
         // not reach the decoded bytes, so changing it might leave the signature the same.
         char& first = out[token.find('.') + 1];
         // Swapping to 'B' when it is already 'A' guarantees a different character whatever the
         // signature starts with.
         first = first == 'A' ? 'B' : 'A';
         return out;
       },
       TOKEN_INVALID},
      {"no full stop", 0, &signer, [](const std::string& token) { return token.substr(0, token.find('.')); },
       TOKEN_INVALID},
      {"empty", 0, &signer, [](const std::string&) { return std::string(); }, TOKEN_INVALID},
      {"version 2, signed", 0, nullptr, {}, TOKEN_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have moved the clock past the token's lifetime, so every case issues its
    // token from the same start.
    clock_now = testing::CLOCK_START;
    Session s = session();
    const TimetableEditCommand cmd = move(pm1, "Péntek", 5);
    const TimetableEditResult shown = service(s).preview(cmd);
    ASSERT_TRUE(shown.preview_token);
    std::string token;
    if (c.commit_signer == nullptr) {
      // Starts from a payload that passes the check and signs it again after changing the version.
      // The signature is therefore genuine, and the refusal has to come from the version alone.
      PreviewTokenPayload payload = *signer.check(*shown.preview_token, clock_now);
      payload.version = 2;
      token = signer.issue(payload);
    } else {
      token = c.token(*shown.preview_token);
    }
    // The clock moves after the token is issued and before the commit; the service's lambda reads
    // `clock_now` when it is called, so it sees the later time.
    clock_now += c.seconds_later;
    const PreviewTokenSigner& used = c.commit_signer ? *c.commit_signer : signer;
    // A second service, built directly so that the case can choose the signer. What the preview's
    // service remembers in its own object cannot help this commit.
    TimetableEditService edits(s, used, snapshots, [this] { return clock_now; });
    const TimetableEditResult result = edits.commit(cmd, token);
    if (c.message.empty()) {
      EXPECT_TRUE(result.committed) << block_message(result);
      s.rollback();
      Session undo = session();
      // Puts the lesson back to Szerda 1; without this the next preview of Péntek 5 would start
      // from a lesson already there, and the count after the loop would be 0.
      undo.update_row(require_table("timetable_placements"), pm1,
                      {{"day", std::string("Szerda")}, {"period", std::int64_t{1}}});
      undo.commit();
      continue;
    }
    EXPECT_EQ(result.status, EditStatus::blocked);
    EXPECT_EQ(block_code(result), "stale_preview");
    EXPECT_EQ(block_message(result), c.message);
    EXPECT_FALSE(result.committed);
  }
  // One check for all cases: the accepted move was undone by hand, so a count of 1 also shows that
  // no refused commit after it moved the lesson.
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE id = ? AND day = 'Szerda'", {pm1}),
            1);
}

// The token is bound to the command as it reads after cleaning. "  Péntek " and " 102" therefore
// still match the previewed "Péntek" and "102", while a different room, period or placement does
// not.
TEST_F(EditServiceTest, CommitRefusesAnotherCommandButNotWhatCleaningRemoves) {
  TimetableEditCommand previewed = move(pm1, "Péntek", 5);
  previewed.room_name = "102";
  struct Case {
    std::string name;
    std::function<void(TimetableEditCommand&)> change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"another room", [](auto& c) { c.room_name = "Tornaterem"; }, false},
      {"another period", [](auto& c) { c.period = 6; }, false},
      {"another placement", [&](auto& c) { c.placement_id = pm2; }, false},
      {"blanks around the day and room", [](auto& c) { c.day = "  Péntek ", c.room_name = " 102"; }, true},
      {"an empty valid-on text for none", [](auto& c) { c.valid_on = ""; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = session();
    TimetableEditService edits = service(s);
    const TimetableEditResult shown = edits.preview(previewed);
    // Each change is applied to a fresh copy, so one case's difference does not carry over into
    // the next.
    TimetableEditCommand committed = previewed;
    c.change(committed);
    const TimetableEditResult result = edits.commit(committed, shown.preview_token);
    EXPECT_EQ(result.committed, c.accepted) << block_message(result);
    if (!c.accepted) {
      // The token itself is genuine and fresh here, so the text must name the mismatched command
      // and not an invalid token.
      EXPECT_EQ(block_message(result), OTHER_COMMAND);
    }
    s.rollback();
    // Back where it was, so that the next case's move changes something again.
    if (result.committed) {
      // The room goes back too, since the accepted command moved the lesson into 102 as well as to
      // another slot.
      s.update_row(require_table("timetable_placements"), pm1,
                   {{"day", std::string("Szerda")}, {"period", 1}, {"room_name", std::string("101")}});
      s.commit();
    }
  }
}

// Another session changes one thing between preview and commit. What counts as touched is wider
// than the two slots: a room change on the moved card's other lesson, or an edit of the card
// itself, also makes the preview stale, while a lesson in an unrelated slot does not.
TEST_F(EditServiceTest, CommitIsStaleWhenATouchedSlotChangedAndNotForAnUntouchedOne) {
  struct Case {
    std::string name;
    std::function<void(Session&)> meanwhile;
    std::string_view message;  // empty: committed
  };
  const TableDef& placements = require_table("timetable_placements");
  // Inside these lambdas `c` is the fixture's card, because they are written before the loop below
  // gives that name to the case.
  const std::vector<Case> cases = {
      {"a lesson put into the target slot", [&](Session& s) { place(s, c, "Péntek", 5, "Tornaterem"); },
       STATE_CHANGED},
      {"a lesson of another slot changed",
       [&](Session& s) {
         s.update_row(placements, pl, {{"room_name", std::string("102")}});
       },
       ""},
      {"the card's other lesson changed its room",
       [&](Session& s) {
         s.update_row(placements, pm2, {{"room_name", std::string("102")}});
       },
       STATE_CHANGED},
      {"the card edited",
       [&](Session& s) {
         s.update_row(require_table("timetable_lesson_cards"), m,
                      {{"teacher_name", std::string("Új Tanár")}});
       },
       STATE_CHANGED},
      {"the project no longer ready",
       [&](Session& s) {
         // This case has its own text: a project that is not ready is reported as such, not as a
         // changed timetable.
         s.update_row(require_table("timetable_workspaces"), project, {{"status", std::string("draft")}});
       },
       "Az órarend adatforrásainak előkészítése még nem fejeződött be."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot();
    Session s = session();
    const TimetableEditCommand cmd = move(pm1, "Péntek", 5);
    const TimetableEditResult shown = service(s).preview(cmd);
    ASSERT_EQ(shown.status, EditStatus::allowed);
    Session other = session();
    // Runs while `s` is still alive after its preview, so the preview must not hold a lock that
    // keeps another session from writing.
    c.meanwhile(other);
    other.commit();
    const TimetableEditResult result = service(s).commit(cmd, shown.preview_token);
    if (c.message.empty()) {
      EXPECT_TRUE(result.committed) << block_message(result);
    } else {
      EXPECT_EQ(block_message(result), c.message);
      // A refused commit must end its transaction itself; the reset below writes through another
      // session.
      EXPECT_FALSE(s.in_transaction());
    }
    // Back to the fixture's state for the next case.
    Session reset = session();
    // The reset runs in full after every case, whichever row that case changed; for the others the
    // statements write the values already there. `this->c` is needed because the loop's `c` hides
    // the fixture's card.
    reset.execute_unscoped_sql("DELETE FROM timetable_placements WHERE lesson_card_id = ?", {this->c});
    reset.execute_unscoped_sql("UPDATE timetable_lesson_cards SET is_placed = 0 WHERE id = ?", {this->c});
    reset.execute_unscoped_sql("UPDATE timetable_lesson_cards SET teacher_name = 'Teszt Tanár' WHERE id = ?",
                               {m});
    reset.execute_unscoped_sql("UPDATE timetable_placements SET room_name = '101' WHERE id IN (?, ?)",
                               {Value(pl), Value(pm2)});
    reset.execute_unscoped_sql("UPDATE timetable_placements SET day = 'Szerda', period = 1 WHERE id = ?",
                               {pm1});
    reset.execute_unscoped_sql("UPDATE timetable_workspaces SET status = 'ready' WHERE id = ?", {project});
    reset.commit();
  }
}

// Covers the check behind the fingerprint: the rows it covers are unchanged, but the outcome
// computed at commit is a warning where the token says allowed.
TEST_F(EditServiceTest, AnAllowedPreviewThatNowWarnsIsRefusedAsChangedConditions) {
  // a (9.A) into e's slot: no shared teacher, room or target. A student in both classes, added after
  // the preview, touches none of the fingerprinted rows but makes the move a student collision.
  const TimetableEditCommand cmd = move(pa, "Csütörtök", 1);
  Session s = session();
  const TimetableEditResult shown = service(s).preview(cmd);
  ASSERT_EQ(shown.status, EditStatus::allowed);
  Session other = session();
  // The same education_id in both targets is what makes this one student in two classes; a
  // membership in only one of them would collide with nothing.
  for (std::int64_t target_id : {t1, t2}) {
    other.insert(require_table("target_memberships"), {{"workspace_id", project},
                                                       {"schedule_target_id", target_id},
                                                       {"education_id", std::string("72345678901")}});
  }
  other.commit();
  const TimetableEditResult result = service(s).commit(cmd, shown.preview_token);
  EXPECT_EQ(block_code(result), "stale_preview");
  EXPECT_EQ(block_message(result), OUTCOME_CHANGED);

  // Previewed again, the student collision is a group warning even for a class card.
  Session again = session();
  // The same command now gives a warning instead of a refusal, since a new preview is judged
  // against the new memberships.
  const TimetableEditResult warned = service(again).preview(cmd);
  ASSERT_EQ(warned.status, EditStatus::warning);
  // An every-week pair is stored as one collision in week A and one in week B, both with the same text:
  // the user is told once.
  EXPECT_EQ(codes(warned.warnings), (std::vector<std::string>{"group_conflict"}));
  // The code group_conflict covers two situations, and the title separates them: a shared student
  // here, a shared timetable target in the next test.
  EXPECT_EQ(warned.warnings[0].title, "Tanulói ütközés");
}

TEST_F(EditServiceTest, WarningCodesFollowTheCardsTargetTypeAndAnOldConflictIsNotRepeated) {
  Session s = session();
  TimetableEditService edits = service(s);
  // c (class 9.A) into Hétfő 1 beside a and b of the same class: class conflicts.
  TimetableEditCommand class_place = command("place");
  class_place.card_id = c;
  class_place.day = "Hétfő";
  class_place.period = 1;
  const TimetableEditResult class_result = edits.preview(class_place);
  // One class conflict for each of the two lessons already in the slot. The comparison is of whole
  // vectors, so the order of the codes is pinned too.
  EXPECT_EQ(codes(class_result.warnings),
            (std::vector<std::string>{"class_conflict", "class_conflict", "teacher_collision"}));

  // p2 and then p3 (both group 9.B csop1) into one slot: the second is a group conflict.
  TimetableEditCommand first = command("place");
  first.card_id = p2;
  first.day = "Péntek";
  first.period = 3;
  // Previews and commits in one call without a token. The first lesson has to be stored, because
  // the second preview can only clash with a placement that exists.
  ASSERT_TRUE(edits.execute_compatibility(first).committed);
  TimetableEditCommand second = first;
  second.card_id = p3;
  const TimetableEditResult group_result = edits.preview(second);
  ASSERT_EQ(group_result.status, EditStatus::warning);
  EXPECT_EQ(group_result.warnings[0].code, "group_conflict");
  EXPECT_EQ(group_result.warnings[0].title, "Órarendi cél ütközés");

  // After a's collision with b is stored, changing a's room keeps it: nothing new to report.
  TimetableEditCommand room = command("change_room");
  room.placement_id = pa;
  room.room_name = "Tornaterem";
  const TimetableEditResult room_result = edits.preview(room);
  // A preview reports what the change adds. The clash between a and b is the same before and after
  // the room change, so the status is allowed although the slot still holds a conflict.
  EXPECT_EQ(room_result.status, EditStatus::allowed);
  EXPECT_TRUE(room_result.warnings.empty());
}

// When an edit moves more than one lesson, a warning's message begins with the lesson it belongs
// to, so that the user can tell which one clashes.
TEST_F(EditServiceTest, WarningsOfSeveralCardsAndOfSwapsNameTheirLesson) {
  Session s = session();
  s.update_row(require_table("timetable_lesson_cards"), p2, {{"group_name", std::string("9.B csop1")}});
  s.update_row(require_table("timetable_lesson_cards"), p1, {{"group_name", std::string("9.A csop1")}});
  // A lesson of teacher "Teszt Tanár" where the block goes.
  place(s, c, "Péntek", 3, "Tornaterem");
  s.commit();
  // The rows above were written around the service, so the stored conflicts are brought up to date
  // by hand before the preview is compared with them.
  regenerate_timetable_conflicts(s, project);
  TimetableEditService edits = service(s);
  TimetableEditCommand block_place = command("place");
  // Only p2 is named, yet the preview also warns about p1's lesson: the two go onto the grid
  // together.
  block_place.card_id = p2;
  block_place.day = "Péntek";
  block_place.period = 3;
  const TimetableEditResult parallel = edits.preview(block_place);
  ASSERT_EQ(parallel.status, EditStatus::warning);
  ASSERT_FALSE(parallel.warnings.empty());
  // The details come from the result itself, so this pins the lesson, the title and their order
  // but not the wording of the details.
  EXPECT_EQ(parallel.warnings[0].message,
            "Német · 9.B csop1: Tanári ütközés: " + parallel.warnings[0].details);
  // Searching backwards from position 0 can match only at the start, which makes this a "begins
  // with" test.
  EXPECT_EQ(parallel.warnings.back().message.rfind("Angol · 9.A csop1: ", 0), 0U)
      << parallel.warnings.back().message;

  // a (Hétfő 1) and e (Csütörtök 1) swap: e lands beside b, whose teacher it now shares.
  s.update_row(require_table("timetable_lesson_cards"), e,
               {{"teacher_name", std::string("Teszt Tanár")}, {"subject_name", std::string("Történelem")}});
  s.commit();
  regenerate_timetable_conflicts(s, project);
  TimetableEditCommand swap = command("swap");
  swap.placement_id = pa;
  swap.swap_placement_id = pe;
  const TimetableEditResult swapped = service(s).preview(swap);
  ASSERT_EQ(swapped.status, EditStatus::warning) << block_code(swapped);
  // Exactly one warning: e's new clash with b. The clash a had with b ends as a leaves the slot,
  // and must not be reported.
  ASSERT_EQ(swapped.warnings.size(), 1U);
  EXPECT_EQ(swapped.warnings[0].code, "teacher_collision");
  EXPECT_EQ(swapped.warnings[0].message, "Történelem: Tanári ütközés: " + swapped.warnings[0].details);
  ASSERT_TRUE(swapped.swap);
  // The targets are where each lesson goes, not where it was: a takes e's Csütörtök and e takes
  // a's Hétfő.
  EXPECT_EQ(swapped.swap->target_a.day, "Csütörtök");
  EXPECT_EQ(swapped.swap->target_b.day, "Hétfő");
  EXPECT_EQ(swapped.swap->target_b.room_name, "101");
  // Pairs of card and placement, with the command's own placement first and its swap partner
  // second.
  EXPECT_EQ(swapped.affected_placements, (std::vector<AffectedPlacement>{{a, pa}, {e, pe}}));
}

TEST_F(EditServiceTest, TwoCommitsIntoOneSlotCommitOnceAndTheOtherIsStale) {
  // Two lessons previewed into one free slot; whichever commits second finds the slot changed.
  const TimetableEditCommand first = move(pm1, "Péntek", 6);
  const TimetableEditCommand second = move(pe, "Péntek", 6);
  Session s1 = session();
  Session s2 = session();
  const TimetableEditResult shown1 = service(s1).preview(first);
  const TimetableEditResult shown2 = service(s2).preview(second);
  ASSERT_EQ(shown1.status, EditStatus::allowed);
  ASSERT_EQ(shown2.status, EditStatus::allowed);
  // Each result is written by one thread and read only after both joins, so they need no lock.
  // Each session is likewise used by a single thread at a time.
  TimetableEditResult r1, r2;
  // Warnings are accepted in both commits, so the loser cannot be refused merely for an unaccepted
  // clash; it must be refused because the slot changed.
  std::thread one([&] { r1 = service(s1).commit(first, shown1.preview_token, true); });
  std::thread two([&] { r2 = service(s2).commit(second, shown2.preview_token, true); });
  one.join();
  two.join();
  // Exactly one may commit; which one depends on the threads' timing, so the test does not assume
  // a winner.
  EXPECT_NE(r1.committed, r2.committed);
  const TimetableEditResult& refused = r1.committed ? r2 : r1;
  EXPECT_EQ(block_code(refused), "stale_preview");
  EXPECT_EQ(block_message(refused), STATE_CHANGED);
  EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE day = 'Péntek' AND period = 6"),
            1);
}

// A preview's outcome goes on with the state it was made over, and only with it: once any commit has
// changed that state, whether made by the service that previewed or by another, a commit of the preview
// computes the state again and finds the slot taken.
TEST_F(EditServiceTest, APreviewMadeBeforeACommitIsStaleAfterIt) {
  const TimetableEditCommand first = move(pm1, "Péntek", 6);
  const TimetableEditCommand second = move(pe, "Péntek", 6);
  for (const bool same_service : {true, false}) {
    SCOPED_TRACE(same_service ? "committed by the service that previewed" : "committed by another");
    Session s = session();
    TimetableEditResult shown_second;
    {
      TimetableEditService edits = service(s);
      // Both previews are made before either commit, so each sees the slot free. The one committed
      // later is deliberately not the service's latest preview.
      shown_second = edits.preview(second);
      const TimetableEditResult shown_first = edits.preview(first);
      ASSERT_EQ(shown_first.status, EditStatus::allowed);
      ASSERT_EQ(shown_second.status, EditStatus::allowed);
      if (same_service) {
        ASSERT_TRUE(edits.commit(first, shown_first.preview_token, true).committed);
      }
    }
    if (!same_service) {
      Session other = session();
      // The other session previews for itself and commits with its own token, so the first service
      // has no part in the change.
      ASSERT_TRUE(service(other).commit(first, *service(other).preview(first).preview_token, true).committed);
    }
    Session later = session();
    // A new session and service try the stale token, so the refusal cannot depend on the
    // previewing service still being alive.
    const TimetableEditResult refused = service(later).commit(second, shown_second.preview_token, true);
    EXPECT_FALSE(refused.committed);
    EXPECT_EQ(block_message(refused), STATE_CHANGED);
    EXPECT_EQ(committed_int("SELECT COUNT(*) FROM timetable_placements WHERE day = 'Péntek' AND period = 6"),
              1);
    Session reset = session();
    // Only pm1 has to go back, because the second move was refused in both rounds.
    reset.execute_unscoped_sql("UPDATE timetable_placements SET day = 'Szerda', period = 1 WHERE id = ?",
                               {pm1});
    reset.commit();
  }
}

TEST_F(EditServiceTest, EveryOutcomeIsOneLogLine) {
  auto logger = module_logger("timetable_edit_commands");
  // Room for 8 lines although 2 are expected, so a surplus line shows up in the count instead of
  // pushing out an earlier one.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  // Level and text only: a time stamp would make the exact comparison below impossible.
  sink->set_pattern("%l|%v");
  logger->sinks().push_back(sink);
  Session s = session();
  TimetableEditService edits = service(s);
  const TimetableEditCommand cmd = move(pm1, "Hétfő", 1);
  const TimetableEditResult shown = edits.preview(cmd);
  edits.commit(cmd, std::string("nem token"));
  // Taken off before the first assertion, so a failing ASSERT cannot leave the sink attached.
  // spdlog does not guard this list, so nothing else may log through the logger while it is
  // changed.
  logger->sinks().pop_back();
  std::vector<std::string> lines = sink->last_formatted();
  // The formatter ends each line with the platform's line ending, one or two characters, which the
  // expected texts leave out.
  for (std::string& line : lines) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  }
  ASSERT_EQ(lines.size(), 2U);
  const std::string ids = " intent=move workspace=" + std::to_string(project) + " card=" + std::to_string(m) +
                          " placement=" + std::to_string(pm1);
  EXPECT_EQ(lines[0], "info|Timetable edit preview" + ids +
                          " status=warning codes=['class_conflict', 'class_conflict', 'room_collision', "
                          "'teacher_collision'] rollback=False");
  // The card is None here although the preview's line names it: the token is refused with no card
  // known for the command. A refusal is logged at info level, like a success.
  EXPECT_EQ(lines[1], "info|Timetable edit commit intent=move workspace=" + std::to_string(project) +
                          " card=None placement=" + std::to_string(pm1) +
                          " status=blocked codes=['stale_preview'] rollback=True");
}

// The preview is made before the triggers exist, and the triggers change no timetable row, so the
// token stays valid and the commit gets as far as writing.
TEST_F(EditServiceTest, AFailedWriteRollsTheWholeCommitBackWithAFixedText) {
  Session s = session();
  TimetableEditService edits = service(s);
  const TimetableEditCommand cmd = move(pm1, "Péntek", 5);
  const TimetableEditResult shown = edits.preview(cmd);
  Session saboteur = session();
  // Any write of the conflict rows fails, whether it inserts them or updates the ones in place.
  for (const std::string_view write : {"INSERT", "UPDATE"}) {
    // ABORT undoes only the failing statement and leaves SQLite's transaction open, so undoing the
    // lesson's move depends on the service rolling back.
    saboteur.execute_unscoped_sql("CREATE TRIGGER refuse_conflict_" + std::string(write) + " BEFORE " +
                                  std::string(write) +
                                  " ON timetable_conflicts BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  }
  saboteur.commit();
  const auto before = snapshot();
  const TimetableEditResult result = edits.commit(cmd, shown.preview_token);
  EXPECT_EQ(result.status, EditStatus::blocked);
  EXPECT_EQ(block_code(result), "command_rollback");
  // The database's own message, "disk says no", must not reach the user.
  EXPECT_EQ(block_message(result), "A módosítás nem menthető. Az órarend változatlan maradt.");
  EXPECT_FALSE(result.committed);
  EXPECT_FALSE(s.in_transaction());
  // Equal snapshots show that the move itself was undone along with the conflict rows.
  EXPECT_EQ(snapshot(), before);
}

// Pins the parser without a database. The result is sorted and free of duplicates: 240|118 gives
// {118, 240} and 7|7 gives {7}.
TEST(RelatedPlacementIds, ComeFromJsonKeysOrTheLastTwoPartsOfACollisionKey) {
  struct Case {
    std::string type;
    std::optional<std::string> key;
    std::vector<std::int64_t> ids;
  };
  // The two forms treat bad entries differently. In a key split by bars one unreadable part voids
  // both, so x|7 gives nothing, not {7}. In the JSON list bad entries are dropped one by one: [9,
  // "4", 9, -1, "x"] gives {4, 9}, with digits in quotes accepted. The type matters too:
  // weekly_hours_mismatch gives nothing although its key ends in 3|7.
  const std::vector<Case> cases = {
      {"teacher_collision", "A|Hétfő|3|pelda ede|240|118", {118, 240}},
      {"room_collision", "B|Kedd|1|101|7|7", {7}},
      {"target_collision", "A|Kedd|1|12|x|7", {}},
      {"weekly_hours_mismatch", "A|Kedd|1|12|3|7", {}},
      {"student_collision", R"({"card_ids": [1, 2], "placement_ids": [9, "4", 9, -1, "x"]})", {4, 9}},
      {"class_view_possible_student_overlap", R"({"placement_ids": []})", {}},
      {"teacher_collision", R"({"card_ids": [1]})", {}},
      {"teacher_collision", "  ", {}},
      {"teacher_collision", std::nullopt, {}},
      {"teacher_collision", "12", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_related_placement_ids(c.type, c.key), c.ids) << c.key.value_or("(none)");
  }
}

}  // namespace
}  // namespace dorvas
