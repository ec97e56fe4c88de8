/*
 * Verifies the field tables and the polynomial operations through algebraic laws and an
 * independent multiplication. The first test walks all six fields from one table, checking that
 * powers do not repeat and that logs and inverses undo them. The others use the 256-element fields
 * to compare table products with a bitwise routine and polynomial results with values worked out
 * term by term.
 */
#include "barcode/common/galois_field.h"

#include <gtest/gtest.h>

namespace barcode {
namespace {

struct FieldCase {
  const char* name;
  // Holding the accessor, not the field, lets the test call it twice and compare addresses.
  const GaloisField& (*field)();
  int32_t size;
  int32_t base;
};

const FieldCase kFields[] = {
    {"qr256", &GaloisField::QrField256, 256, 0},
    {"dm256", &GaloisField::DataMatrixField256, 256, 1},
    {"gf16", &GaloisField::Field16, 16, 1},
    {"gf64", &GaloisField::Field64, 64, 1},
    {"gf1024", &GaloisField::Field1024, 1024, 1},
    {"gf4096", &GaloisField::Field4096, 4096, 1},
};

TEST(GaloisFieldTest, TablesAreAPermutationAndInversesHold) {
  for (const FieldCase& c : kFields) {
    SCOPED_TRACE(c.name);
    const GaloisField& f = c.field();
    EXPECT_EQ(f.Size(), c.size);
    EXPECT_EQ(f.GeneratorBase(), c.base);
    EXPECT_EQ(&f, &c.field());  // built once
    EXPECT_EQ(f.Exp(f.Size() - 1), 1);
    std::vector<bool> seen(f.Size(), false);
    for (int32_t i = 0; i < f.Size() - 1; ++i) {
      ASSERT_FALSE(seen[f.Exp(i)]) << "alpha is not primitive at " << i;
      seen[f.Exp(i)] = true;
      EXPECT_EQ(f.Log(f.Exp(i)), i);
    }
    for (int32_t a = 1; a < f.Size(); ++a) {
      EXPECT_EQ(f.Multiply(a, f.Inverse(a)), 1) << a;
      EXPECT_EQ(f.Multiply(a, 0), 0);
      EXPECT_EQ(f.Multiply(a, 1), a);
    }
    // The largest exponent sum folds onto the slot that holds 1 again.
    const int32_t top = f.Exp(f.Size() - 2);
    // For 16 elements both logs are 14; their sum 28 folds to (28 & 15) + (28 >> 4) = 13, which is
    // Size() - 3.
    EXPECT_EQ(f.Multiply(top, top), f.Exp(f.Size() - 3));
  }
}

TEST(GaloisFieldTest, MultiplicationMatchesCarrylessProduct) {
  // x^8 + x^4 + x^3 + x^2 + 1 reduction by hand for a few products.
  const GaloisField& qr = GaloisField::QrField256();
  // Shift-and-add from the top bit of b, without tables. For 0x80 * 2 under 0x11D, r becomes 0x80,
  // then 0x100, which reduces to 0x1D.
  auto slow = [](int32_t a, int32_t b, int32_t poly, int32_t bits) {
    int32_t r = 0;
    for (int i = bits - 1; i >= 0; --i) {
      r <<= 1;
      if (r >> bits) r ^= poly;
      if ((b >> i) & 1) r ^= a;
    }
    return r;
  };
  for (int32_t a : {2, 3, 0x53, 0x80, 0xCA, 0xFF}) {
    for (int32_t b : {2, 7, 0x80, 0xFE}) {
      EXPECT_EQ(qr.Multiply(a, b), slow(a, b, 0x11D, 8)) << a << "*" << b;
      EXPECT_EQ(GaloisField::DataMatrixField256().Multiply(a, b), slow(a, b, 0x12D, 8));
    }
  }
}

TEST(GaloisFieldPolynomialTest, ArithmeticAndEvaluation) {
  const GaloisField* f = &GaloisField::QrField256();
  const GaloisFieldPolynomial p(f, {0, 0, 3, 1, 7});  // leading zeros dropped
  EXPECT_EQ(p.Degree(), 2);
  EXPECT_EQ(p.Coefficient(0), 7);
  EXPECT_EQ(p.Coefficient(2), 3);
  EXPECT_EQ(p.Coefficient(5), 0);
  EXPECT_EQ(p.ValueAt(0), 7);
  EXPECT_EQ(p.ValueAt(1), 3 ^ 1 ^ 7);
  EXPECT_EQ(p.ValueAt(2), f->Multiply(3, 4) ^ 2 ^ 7);
  EXPECT_TRUE(GaloisFieldPolynomial(f, {0, 0}).IsZero());
  // Addition is XOR, so a polynomial added to itself cancels in every coefficient and must be
  // trimmed to {0}.
  EXPECT_TRUE(p.Add(p).IsZero());
  EXPECT_EQ(p.Add(GaloisFieldPolynomial::Zero(f)).coefficients(), p.coefficients());
  const GaloisFieldPolynomial q(f, {1, 1});  // x + 1
  const GaloisFieldPolynomial pq = p.Product(q);
  EXPECT_EQ(pq.Degree(), 3);
  // Evaluating a product must equal multiplying the evaluations. The points 0 and 1 take the
  // shortcuts in ValueAt; 5 and 200 take the general loop.
  for (int32_t a : {0, 1, 5, 200})
    EXPECT_EQ(pq.ValueAt(a), f->Multiply(p.ValueAt(a), q.ValueAt(a)));
  EXPECT_TRUE(p.Product(GaloisFieldPolynomial::Zero(f)).IsZero());
  EXPECT_TRUE(p.Scale(0).IsZero());
  EXPECT_EQ(p.Scale(1).coefficients(), p.coefficients());
  const GaloisFieldPolynomial shifted = p.ScaleAndShift(2, 9);
  EXPECT_EQ(shifted.Degree(), 4);
  EXPECT_EQ(shifted.Coefficient(0), 0);
  EXPECT_EQ(shifted.Coefficient(4), f->Multiply(3, 9));
  EXPECT_TRUE(p.ScaleAndShift(3, 0).IsZero());
  EXPECT_TRUE(GaloisFieldPolynomial::Monomial(f, 4, 0).IsZero());
  EXPECT_EQ(GaloisFieldPolynomial::Monomial(f, 4, 6).Degree(), 4);
}

}  // namespace
}  // namespace barcode
