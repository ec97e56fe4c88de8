/*
 * Pins the contracts that code handling barcode records leans on: the defaults of a fresh record,
 * what copies and moves leave behind, and how repeated hits are folded into a list. The list tests
 * build candidates with MakeCandidate, pass them through AddCandidate or AddCandidates, and then
 * look at the first element, because a repeat is merged into the entry already there. 1D and 2D
 * formats fold by different rules, so the case table covers both.
 */
#include <string>
#include <utility>
#include <vector>

#include "barcode/barcode_result.h"
#include "barcode/candidate_list.h"
#include "barcode/testing/make_candidate.h"
#include "gtest/gtest.h"

namespace barcode {
namespace {

using testing::MakeCandidate;

TEST(BarcodeResultTest, FreshResultHasDocumentedDefaults) {
  BarcodeResult r;
  EXPECT_EQ(r.format, kFormatEan13);
  EXPECT_EQ(r.valueFormat, kValueText);
  EXPECT_EQ(r.wifi.encryptionType, 1);
  // Takes pointers so both ends of the event are checked in place. The unset marker is -1 because
  // 0 is a real hour, minute or second.
  for (const CalendarDateTime* t : {&r.calendarEvent.start, &r.calendarEvent.end}) {
    for (int32_t part : {t->year, t->month, t->day, t->hours, t->minutes, t->seconds}) {
      EXPECT_EQ(part, -1);
    }
    EXPECT_FALSE(t->isUtc);
  }
  EXPECT_EQ(r.phone.type, 0);
  EXPECT_TRUE(r.cornerPoints.empty());
  BarcodeCandidate c;
  // The two records start with different formats: QR Code here, EAN-13 in BarcodeResult.
  EXPECT_EQ(c.format, kFormatQrCode);
  EXPECT_EQ(c.confirmations, -1);
}

TEST(BarcodeResultTest, CopyIsDeepAndMoveEmptiesTheSource) {
  BarcodeResult r;
  r.rawValue = "BEGIN:VCARD";
  r.contactInfo.phones = {{1, "123"}, {4, "456"}};
  r.contactInfo.emails = {{0, "a@b.c", "s", "b"}};
  r.contactInfo.urls = {"http://x", "http://y"};
  r.contactInfo.addresses = {{2, {"l1", "l2", "l3"}}};
  r.cornerPoints = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  r.valueFormat = kValueContactInfo;

  BarcodeResult copy = r;
  // The edits reach a string inside a vector element and one inside a nested vector, so storage
  // shared at either depth would show up in r.
  copy.contactInfo.phones[0].number = "999";
  copy.contactInfo.addresses[0].addressLines[2] = "changed";
  copy.rawValue += "!";
  EXPECT_EQ(r.contactInfo.phones[0].number, "123");
  EXPECT_EQ(r.contactInfo.addresses[0].addressLines[2], "l3");
  EXPECT_EQ(r.rawValue, "BEGIN:VCARD");

  BarcodeResult moved = std::move(r);
  EXPECT_EQ(moved.contactInfo.urls.size(), 2u);
  EXPECT_EQ(r.valueFormat, kValueContactInfo);  // scalars stay
  // The standard leaves a moved-from string's value unspecified, while a vector that was
  // move-constructed from is guaranteed empty; this line holds the string to the record's own
  // promise.
  EXPECT_TRUE(r.rawValue.empty());
  EXPECT_TRUE(r.cornerPoints.empty());
  EXPECT_TRUE(r.contactInfo.phones.empty());

  BarcodeCandidate c = MakeCandidate(kFormatCode39, "AB", {{0, 0}, {5, 0}}, 3);
  BarcodeCandidate d = std::move(c);
  EXPECT_TRUE(c.rawValue.empty());
  EXPECT_TRUE(c.points.empty());
  EXPECT_EQ(c.confirmations, 3);
  EXPECT_EQ(d.points.size(), 2u);
}

TEST(CandidateListTest, BoxOfDegeneratePointsIsOnePixelWide) {
  // Both points have x = 5, so max_x is widened to 6; the y range 1 to 9 already has extent and
  // stays as it is.
  const CandidateBox box = ComputeCandidateBox(MakeCandidate(kFormatQrCode, "x", {{5, 1}, {5, 9}}));
  EXPECT_EQ(box.min_x, 5);
  EXPECT_EQ(box.max_x, 6);
  EXPECT_EQ(box.min_y, 1);
  EXPECT_EQ(box.max_y, 9);
  // Negative coordinates never pull the maxima below 0.
  const CandidateBox neg =
      ComputeCandidateBox(MakeCandidate(kFormatQrCode, "x", {{-4, -3}, {-2, -1}}));
  EXPECT_EQ(neg.max_x, 0);
  EXPECT_EQ(neg.min_x, -4);
}

TEST(CandidateListTest, AddCandidateFoldsRepeats) {
  const std::vector<BarcodePoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<BarcodePoint> touching = {{10, 0}, {20, 0}, {20, 10}, {10, 10}};
  const std::vector<BarcodePoint> far = {{100, 100}, {110, 100}, {110, 110}, {100, 110}};
  struct Case {
    const char* name;
    BarcodeCandidate first, second;
    size_t size;
    int32_t confirmations;  // of the first element afterwards
    size_t points;          // of the first element afterwards
  };
  // The squares in the touching cases share only the edge x = 10, and that is enough to fold equal
  // QR values, leaving the count at 1 and the points at 4. Equal 1D values fold at any distance if
  // both scan lines run the same way: 2 + 3 confirmations give 5, and 2 + 2 points give 4.
  const Case cases[] = {
      {"qr_touching_same", MakeCandidate(kFormatQrCode, "A", square),
       MakeCandidate(kFormatQrCode, "A", touching), 1, 1, 4},
      {"qr_far_same", MakeCandidate(kFormatQrCode, "A", square),
       MakeCandidate(kFormatQrCode, "A", far), 2, 1, 4},
      {"qr_touching_other_value", MakeCandidate(kFormatQrCode, "A", square),
       MakeCandidate(kFormatQrCode, "B", touching), 2, 1, 4},
      {"qr_and_datamatrix", MakeCandidate(kFormatQrCode, "A", square),
       MakeCandidate(kFormatDataMatrix, "A", square), 2, 1, 4},
      {"oned_same_anywhere", MakeCandidate(kFormatEan13, "1", {{0, 5}, {50, 5}}, 2),
       MakeCandidate(kFormatEan13, "1", {{300, 400}, {350, 400}}, 3), 1, 5, 4},
      {"oned_other_orientation", MakeCandidate(kFormatEan13, "1", {{0, 5}, {50, 5}}),
       MakeCandidate(kFormatEan13, "1", {{5, 0}, {5, 50}}), 2, 1, 2},
      {"oned_other_format", MakeCandidate(kFormatEan13, "1", {{0, 5}, {50, 5}}),
       MakeCandidate(kFormatUpcA, "1", {{0, 5}, {50, 5}}), 2, 1, 2},
      {"oned_and_2d_same_value", MakeCandidate(kFormatCode128, "A", {{0, 5}, {10, 5}}),
       MakeCandidate(kFormatQrCode, "A", square), 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BarcodeCandidate> list;
    AddCandidate(&list, c.first);
    AddCandidate(&list, c.second);
    // Asserts rather than expects, since list[0] is read next; a failure here also ends the test
    // before the remaining cases run.
    ASSERT_EQ(list.size(), c.size);
    EXPECT_EQ(list[0].confirmations, c.confirmations);
    EXPECT_EQ(list[0].points.size(), c.points);
  }
}

// The same vector is both destination and source. Its one entry folds into itself, so the size
// stays 1 while 2 + 2 confirmations and 2 + 2 points make 4 of each.
TEST(CandidateListTest, AddCandidatesOfItselfDoublesConfirmations) {
  std::vector<BarcodeCandidate> list = {MakeCandidate(kFormatCode39, "AB", {{0, 1}, {9, 1}}, 2)};
  AddCandidates(&list, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].confirmations, 4);
  EXPECT_EQ(list[0].points.size(), 4u);
}

}  // namespace
}  // namespace barcode
