/*
 * Checks which ten scores survive and in what order they print, against one table of cases run
 * along two routes. The first route starts a table, offers it records one at a time and sorts it;
 * the second writes the same records to player.dat and lets the monthly purge build the table.
 * Both read the result from slot n down to slot 1, so a case's expected list begins with the
 * highest score. Two further tests cover a table object that is used again and a player file that
 * is missing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scores/records.h"
#include "tests/inside_scratch_directory.h"
#include "tests/process.h"

namespace {

struct entry {
  std::string name;
  int score;
  bool operator==(const entry& other) const {
    return name == other.name && score == other.score;
  }
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison of lists shows names
// and scores rather than raw bytes.
void PrintTo(const entry& e, std::ostream* out) {
  *out << e.name << " " << e.score;
}

struct top_ten_case {
  const char* name;
  std::vector<entry> records;  // in file order
  std::vector<entry> printed;  // slot n down to slot 1
};

void PrintTo(const top_ten_case& c, std::ostream* out) {
  *out << c.name;
}

// Players prefix<first> to prefix<last>, each scoring its own number.
std::vector<entry> numbered(const std::string& prefix, int first, int last) {
  // Both ends are included: numbered("p", 1, 10) gives p1 with score 1 up to p10 with score 10. A
  // first above last gives an empty list.
  std::vector<entry> entries;
  for (int i = first; i <= last; ++i) {
    entries.push_back({prefix + std::to_string(i), i});
  }
  return entries;
}

// The names keep their numbers, so entries with equal scores can still be told apart in the
// expected order.
std::vector<entry> same_score(const std::string& prefix, int first, int last, int score) {
  std::vector<entry> entries = numbered(prefix, first, last);
  for (entry& e : entries) {
    e.score = score;
  }
  return entries;
}

std::vector<entry> reversed(std::vector<entry> entries) {
  return {entries.rbegin(), entries.rend()};
}

// The left operand is taken by value, so ten_fives stays unchanged when cases append to it. A bare
// braced list cannot be an operand, hence the spelled-out vectors in the cases.
std::vector<entry> operator+(std::vector<entry> a, const std::vector<entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Must stay above top_ten_cases: both are initialised at run time in order of definition, and the
// cases copy this list.
const std::vector<entry> ten_fives = same_score("x", 0, 9, 5);

// Tied scores pin the exact order of the sort, which is not file order: ann, bob and cyd at 7
// print as ann, cyd, bob, where a stable ascending sort read backwards would give cyd, bob, ann. A
// full table admits only a score strictly above its lowest: after ten fives, a late 5 is dropped,
// while a late 6 takes the place of x0. With s1 to s30, s11 replaces s1, s12 replaces s2 and so
// on, until s21 to s30 remain.
const top_ten_case top_ten_cases[] = {
    {"no_records", {}, {}},
    {"one_record", {{"solo", 42}}, {{"solo", 42}}},
    {"eleventh_replaces_the_lowest", numbered("p", 1, 10) + std::vector<entry>{{"top", 100}},
     std::vector<entry>{{"top", 100}} + reversed(numbered("p", 2, 10))},
    {"equal_scores_keep_the_sort_order",
     {{"ann", 5}, {"bob", 3}, {"cyd", 9}, {"dee", 3}, {"eve", 1}},
     {{"cyd", 9}, {"ann", 5}, {"dee", 3}, {"bob", 3}, {"eve", 1}}},
    {"three_equal_scores",
     {{"ann", 7}, {"bob", 7}, {"cyd", 7}},
     {{"ann", 7}, {"cyd", 7}, {"bob", 7}}},
    {"equal_to_the_lowest_is_passed_over", ten_fives + std::vector<entry>{{"late", 5}},
     std::vector<entry>{{"x0", 5}} + reversed(same_score("x", 1, 9, 5))},
    {"above_the_lowest_replaces_slot_one", ten_fives + std::vector<entry>{{"late", 6}},
     std::vector<entry>{{"late", 6}} + reversed(same_score("x", 1, 9, 5))},
    // Of slots tied for the lowest, the first is replaced next.
    {"tie_for_lowest_goes_to_the_first_slot",
     ten_fives + std::vector<entry>{{"late", 6}, {"later", 7}},
     std::vector<entry>{{"later", 7},
                        {"late", 6},
                        {"x8", 5},
                        {"x7", 5},
                        {"x6", 5},
                        {"x5", 5},
                        {"x4", 5},
                        {"x3", 5},
                        {"x2", 5},
                        {"x9", 5}}},
    // d takes c's slot and ties a and b, yet its slot stays the lowest, so e
    // replaces d and not a.
    {"replaced_slot_stays_lowest_on_a_tie",
     std::vector<entry>{{"a", 5}, {"b", 5}, {"c", 1}} + same_score("h", 0, 6, 9) +
         std::vector<entry>{{"d", 5}, {"e", 6}},
     {{"h0", 9},
      {"h6", 9},
      {"h4", 9},
      {"h5", 9},
      {"h3", 9},
      {"h1", 9},
      {"h2", 9},
      {"e", 6},
      {"b", 5},
      {"a", 5}}},
    {"negative_scores_below_zero",
     {{"a", -1}, {"b", 0}, {"c", -32768}, {"d", 32767}, {"e", -5}},
     {{"d", 32767}, {"b", 0}, {"a", -1}, {"e", -5}, {"c", -32768}}},
    // A full table of negatives: the comparisons with the lowest slot are
    // signed too, so -1 and 0 get in and -30000 does not.
    {"full_table_of_negatives",
     std::vector<entry>{{"n1", -100},
                        {"n2", -200},
                        {"n3", -300},
                        {"n4", -400},
                        {"n5", -500},
                        {"n6", -600},
                        {"n7", -700},
                        {"n8", -800},
                        {"n9", -900},
                        {"n10", -1000},
                        {"zero", 0},
                        {"low", -30000},
                        {"minus", -1}},
     {{"zero", 0},
      {"minus", -1},
      {"n1", -100},
      {"n2", -200},
      {"n3", -300},
      {"n4", -400},
      {"n5", -500},
      {"n6", -600},
      {"n7", -700},
      {"n8", -800}}},
    // The lowest slot is looked for again after every replacement.
    {"many_replacements_keep_the_ten_best", numbered("s", 1, 30), reversed(numbered("s", 21, 30))},
    {"longest_names_are_kept_whole",
     {{std::string(33, 'L'), 2}, {std::string(34, 'M'), 1}},
     {{std::string(33, 'L'), 2}, {std::string(33, 'M'), 1}}},
};

zp::player_record record_of(const entry& e) {
  const std::string bytes = zp_test::player_bytes(e.name, 1, e.score);
  zp::player_record record;
  // The copy has no bound of its own: the bytes built for a player must fit in record.bytes.
  std::copy(bytes.begin(), bytes.end(), record.bytes);
  return record;
}

// Slots count from 1, and the table must already be sorted. An empty table, with n at 0, gives an
// empty list.
std::vector<entry> printed_order(const zp::top_ten& table) {
  std::vector<entry> printed;
  for (int slot = table.n; slot >= 1; --slot) {
    printed.push_back({table.slot[slot].name, table.slot[slot].score});
  }
  return printed;
}

class top_ten_selection : public testing::TestWithParam<top_ten_case> {};

TEST_P(top_ten_selection, offered_records_print_in_order) {
  zp::top_ten table;
  zp::start_top_ten(table);
  for (const entry& e : GetParam().records) {
    zp::offer_to_top_ten(table, record_of(e));
  }
  // Offering leaves a newcomer in the slot it replaced, so the order is only meaningful after this
  // sort.
  zp::sort_top_ten(table, table.n);
  EXPECT_EQ(table.n, static_cast<int>(GetParam().printed.size()));
  EXPECT_EQ(printed_order(table), GetParam().printed);
}

// The table as one pass over player.dat leaves it; every record here is of
// January.
bool build_from_player_file(zp::month_summary& month, zp::file_error& error) {
  // The run date's month matches the month 1 given to the records, so they count as current and
  // reach the table.
  return zp::purge_other_months(zp_test::listed_here(), zp::run_date{3, 1, 2024, 3},
                                zp::stop_state::settled, false, month, error);
}

// No sort is called here: the purge itself has to leave the table in printing order.
TEST_P(top_ten_selection, built_from_player_file) {
  zp_test::inside_scratch_directory directory;
  std::string file;
  for (const entry& e : GetParam().records) {
    file += zp_test::player_bytes(e.name, 1, e.score);
  }
  zp_test::write_file("player.dat", file);
  zp::month_summary month;
  zp::file_error error{};
  ASSERT_TRUE(build_from_player_file(month, error)) << error.file;
  EXPECT_EQ(printed_order(month.table), GetParam().printed);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(records, top_ten_selection, testing::ValuesIn(top_ten_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same table object is built again on each run; nothing of a longer
// earlier list may show through.
TEST(top_ten_build, starts_from_an_empty_table) {
  zp_test::inside_scratch_directory directory;
  zp::month_summary month;
  zp::file_error error{};
  // Fills all ten slots first, so that a build which failed to clear them would leave old names
  // behind the single new record.
  zp::start_top_ten(month.table);
  for (const entry& e : numbered("old", 1, 10)) {
    zp::offer_to_top_ten(month.table, record_of(e));
  }
  zp_test::write_file("player.dat", zp_test::player_bytes("new", 1, 3));
  ASSERT_TRUE(build_from_player_file(month, error));
  EXPECT_EQ(printed_order(month.table), (std::vector<entry>{{"new", 3}}));
  // printed_order stops at n, here 1, and would miss leftovers above it, so slot 2 is looked at
  // directly.
  EXPECT_EQ(month.table.slot[2].score, 0);
  EXPECT_STREQ(month.table.slot[2].name, "");
}

// A missing file counts as success with no players, not as an error.
TEST(top_ten_build, missing_player_file_gives_an_empty_table) {
  zp_test::inside_scratch_directory directory;
  zp::month_summary month;
  zp::file_error error{};
  ASSERT_TRUE(build_from_player_file(month, error));
  EXPECT_EQ(month.table.n, 0);
}

}  // namespace
