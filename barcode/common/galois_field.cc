/*
 * Implements multiplication in binary fields through power and logarithm tables, and polynomial
 * arithmetic on top of it. Each field is filled once by its constructor and then only read, and
 * the polynomials keep a bare pointer to it. Polynomial operations build a fresh coefficient
 * vector or copy an operand; the constructor strips leading zeros, so degree and zero tests can
 * rely on the first coefficient.
 */
#include "barcode/common/galois_field.h"

#include <utility>

namespace barcode {

GaloisField::GaloisField(int32_t bits, int32_t primitive, int32_t generator_base)
    : bits_(bits), size_(1 << bits), generator_base_(generator_base) {
  exp_table_.assign(size_, 0);
  log_table_.assign(size_, 0);
  int32_t x = 1;
  // Successive powers of x: each step doubles and, on overflow, reduces by the primitive
  // polynomial. With 0x13 and 16 elements, 8 becomes 16, then 16 ^ 0x13 = 3.
  for (int32_t i = 0; i < size_; ++i) {
    exp_table_[i] = x;
    x <<= 1;
    if (x >= size_) x = (x ^ primitive) & (size_ - 1);
  }
  // Stops one short because the last power is 1 again; including it would overwrite log 0 of
  // element 1 with size_ - 1.
  for (int32_t i = 0; i < size_ - 1; ++i) log_table_[exp_table_[i]] = i;
}

const GaloisField& GaloisField::QrField256() {
  // The object is never deleted, so polynomials that still point to it remain usable during static
  // destruction.
  static const GaloisField* field = new GaloisField(8, 0x11D, 0);
  return *field;
}
const GaloisField& GaloisField::DataMatrixField256() {
  static const GaloisField* field = new GaloisField(8, 0x12D, 1);
  return *field;
}
const GaloisField& GaloisField::Field16() {
  static const GaloisField* field = new GaloisField(4, 0x13, 1);
  return *field;
}
const GaloisField& GaloisField::Field64() {
  static const GaloisField* field = new GaloisField(6, 0x43, 1);
  return *field;
}
const GaloisField& GaloisField::Field1024() {
  static const GaloisField* field = new GaloisField(10, 0x409, 1);
  return *field;
}
const GaloisField& GaloisField::Field4096() {
  static const GaloisField* field = new GaloisField(12, 0x1069, 1);
  return *field;
}

GaloisFieldPolynomial::GaloisFieldPolynomial(const GaloisField* field,
                                             std::vector<int32_t> coefficients)
    : field_(field), coefficients_(std::move(coefficients)) {
  if (coefficients_.empty()) coefficients_.push_back(0);
  // The scan spares the last coefficient, so an all-zero input shrinks to {0} and not to an empty
  // vector, which IsZero could not index.
  size_t first = 0;
  while (first + 1 < coefficients_.size() && coefficients_[first] == 0) ++first;
  if (first > 0) coefficients_.erase(coefficients_.begin(), coefficients_.begin() + first);
}

GaloisFieldPolynomial GaloisFieldPolynomial::Zero(const GaloisField* field) {
  return GaloisFieldPolynomial(field, {0});
}
GaloisFieldPolynomial GaloisFieldPolynomial::One(const GaloisField* field) {
  return GaloisFieldPolynomial(field, {1});
}
GaloisFieldPolynomial GaloisFieldPolynomial::Monomial(const GaloisField* field, int32_t degree,
                                                      int32_t coefficient) {
  if (coefficient == 0) return Zero(field);
  std::vector<int32_t> c(static_cast<size_t>(degree) + 1, 0);
  c[0] = coefficient;
  return GaloisFieldPolynomial(field, std::move(c));
}

int32_t GaloisFieldPolynomial::Coefficient(int32_t degree) const {
  if (degree < 0 || degree > Degree()) return 0;
  return coefficients_[coefficients_.size() - 1 - degree];
}

int32_t GaloisFieldPolynomial::ValueAt(int32_t a) const {
  if (a == 0) return Coefficient(0);
  if (a == 1) {
    int32_t r = 0;
    for (int32_t c : coefficients_) r ^= c;
    return r;
  }
  // Horner's scheme, with XOR as addition. For {3, 1, 7} at a = 2 in the 0x11D field, r goes 3,
  // then 6 ^ 1 = 7, then 14 ^ 7 = 9.
  int32_t r = coefficients_[0];
  for (size_t i = 1; i < coefficients_.size(); ++i) r = field_->Multiply(a, r) ^ coefficients_[i];
  return r;
}

GaloisFieldPolynomial GaloisFieldPolynomial::Add(const GaloisFieldPolynomial& other) const {
  if (IsZero()) return other;
  if (other.IsZero()) return *this;
  const std::vector<int32_t>* longer = &coefficients_;
  const std::vector<int32_t>* shorter = &other.coefficients_;
  if (shorter->size() > longer->size()) std::swap(longer, shorter);
  std::vector<int32_t> sum = *longer;
  // Aligns the constant terms at the end of both vectors: {3, 1, 7} plus {1, 1} has shift 1 and
  // gives {3, 0, 6}. Equal leading terms cancel, and the constructor trims them.
  const size_t shift = longer->size() - shorter->size();
  for (size_t i = 0; i < shorter->size(); ++i) sum[shift + i] ^= (*shorter)[i];
  return GaloisFieldPolynomial(field_, std::move(sum));
}

GaloisFieldPolynomial GaloisFieldPolynomial::Product(const GaloisFieldPolynomial& other) const {
  if (IsZero() || other.IsZero()) return Zero(field_);
  std::vector<int32_t> p(coefficients_.size() + other.coefficients_.size() - 1, 0);
  for (size_t i = 0; i < coefficients_.size(); ++i) {
    for (size_t j = 0; j < other.coefficients_.size(); ++j) {
      p[i + j] ^= field_->Multiply(coefficients_[i], other.coefficients_[j]);
    }
  }
  return GaloisFieldPolynomial(field_, std::move(p));
}

GaloisFieldPolynomial GaloisFieldPolynomial::Scale(int32_t s) const {
  if (s == 0) return Zero(field_);
  if (s == 1) return *this;
  std::vector<int32_t> p = coefficients_;
  for (int32_t& c : p) c = field_->Multiply(c, s);
  return GaloisFieldPolynomial(field_, std::move(p));
}

GaloisFieldPolynomial GaloisFieldPolynomial::ScaleAndShift(int32_t degree,
                                                           int32_t coefficient) const {
  if (coefficient == 0) return Zero(field_);
  // The extra zeros at the end multiply by x^degree, so {3, 1, 7} with degree 2 becomes five
  // coefficients. The degree must not be negative, or the copy below would overrun p.
  std::vector<int32_t> p(coefficients_.size() + degree, 0);
  for (size_t i = 0; i < coefficients_.size(); ++i) {
    p[i] = field_->Multiply(coefficients_[i], coefficient);
  }
  return GaloisFieldPolynomial(field_, std::move(p));
}

}  // namespace barcode
