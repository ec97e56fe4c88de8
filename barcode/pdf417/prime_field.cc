/*
 * Implements the modular arithmetic behind PDF417 error correction. A field is built as a pair of
 * power and logarithm tables, so multiplying two elements comes down to adding their logarithms.
 * Polynomials point to their field, and their operations leave the operands alone and return a new
 * polynomial. Results pass through the constructor, which strips leading zeros, so degree and zero
 * tests can rely on the first coefficient. Both operands must belong to the same field, since the
 * left one's is used.
 */
#include "barcode/pdf417/prime_field.h"

#include <cstddef>
#include <utility>

namespace barcode {

PrimeField::PrimeField(int32_t modulus, int32_t generator)
    : modulus_(modulus), exp_table_(modulus), log_table_(modulus, 0) {
  int32_t x = 1;
  for (int32_t i = 0; i < modulus; ++i) {
    exp_table_[i] = x;
    x = x * generator % modulus;
  }
  // The power table has one entry more than there are distinct powers: 3^928 is 1 again. That last
  // entry serves Inverse(1), and the loop stops before it so that the logarithm of 1 stays 0.
  for (int32_t i = 0; i < modulus - 1; ++i) log_table_[exp_table_[i]] = i;
}

const PrimeField& PrimeField::Pdf417() {
  static const PrimeField field(929, 3);
  return field;
}

PrimeFieldPolynomial::PrimeFieldPolynomial(const PrimeField& field,
                                           std::vector<int32_t> coefficients)
    : field_(&field) {
  // The search stops at the last coefficient, so {0, 0} becomes {0} while {0, 0, 5, 1} becomes {5,
  // 1}.
  size_t first = 0;
  while (first + 1 < coefficients.size() && coefficients[first] == 0) ++first;
  if (coefficients.empty()) {
    coefficients_ = {0};
  } else {
    coefficients_.assign(coefficients.begin() + first, coefficients.end());
  }
}

PrimeFieldPolynomial PrimeFieldPolynomial::Monomial(const PrimeField& field, int32_t degree,
                                                    int32_t c) {
  if (c == 0) return Zero(field);
  std::vector<int32_t> coefficients(degree + 1, 0);
  coefficients[0] = c;
  return PrimeFieldPolynomial(field, std::move(coefficients));
}

int32_t PrimeFieldPolynomial::ValueAt(int32_t a) const {
  if (a == 0) return Coefficient(0);
  int32_t result = 0;
  if (a == 1) {
    for (int32_t c : coefficients_) result = field_->Add(result, c);
    return result;
  }
  // Horner's rule: {2, 0, 5} at 3 goes 2, then 2 * 3 + 0 = 6, then 6 * 3 + 5 = 23.
  for (int32_t c : coefficients_) result = field_->Add(field_->Multiply(a, result), c);
  return result;
}

PrimeFieldPolynomial PrimeFieldPolynomial::Add(const PrimeFieldPolynomial& other) const {
  if (IsZero()) return other;
  if (other.IsZero()) return *this;
  const std::vector<int32_t>& longer =
      coefficients_.size() >= other.coefficients_.size() ? coefficients_ : other.coefficients_;
  const std::vector<int32_t>& shorter =
      coefficients_.size() >= other.coefficients_.size() ? other.coefficients_ : coefficients_;
  std::vector<int32_t> sum = longer;
  // Lines up the constant terms: {1, 2, 3} + {4, 5} gives {1, 6, 8}. Leading terms may cancel, as
  // in {1, 2} + {928, 0}; the constructor then shortens the result.
  const size_t offset = longer.size() - shorter.size();
  for (size_t i = 0; i < shorter.size(); ++i) {
    sum[offset + i] = field_->Add(longer[offset + i], shorter[i]);
  }
  return PrimeFieldPolynomial(*field_, std::move(sum));
}

PrimeFieldPolynomial PrimeFieldPolynomial::Negative() const {
  std::vector<int32_t> negative(coefficients_.size());
  for (size_t i = 0; i < coefficients_.size(); ++i) {
    negative[i] = field_->Subtract(0, coefficients_[i]);
  }
  return PrimeFieldPolynomial(*field_, std::move(negative));
}

PrimeFieldPolynomial PrimeFieldPolynomial::Subtract(const PrimeFieldPolynomial& other) const {
  if (other.IsZero()) return *this;
  return Add(other.Negative());
}

PrimeFieldPolynomial PrimeFieldPolynomial::Multiply(const PrimeFieldPolynomial& other) const {
  if (IsZero() || other.IsZero()) return Zero(*field_);
  std::vector<int32_t> product(coefficients_.size() + other.coefficients_.size() - 1, 0);
  for (size_t i = 0; i < coefficients_.size(); ++i) {
    for (size_t j = 0; j < other.coefficients_.size(); ++j) {
      product[i + j] =
          field_->Add(product[i + j], field_->Multiply(coefficients_[i], other.coefficients_[j]));
    }
  }
  return PrimeFieldPolynomial(*field_, std::move(product));
}

PrimeFieldPolynomial PrimeFieldPolynomial::Multiply(int32_t scalar) const {
  if (scalar == 0) return Zero(*field_);
  if (scalar == 1) return *this;
  std::vector<int32_t> product(coefficients_.size());
  for (size_t i = 0; i < coefficients_.size(); ++i) {
    product[i] = field_->Multiply(coefficients_[i], scalar);
  }
  return PrimeFieldPolynomial(*field_, std::move(product));
}

PrimeFieldPolynomial PrimeFieldPolynomial::MultiplyByMonomial(int32_t degree, int32_t c) const {
  if (c == 0) return Zero(*field_);
  // Trailing zeros raise the degree: {3, 1} times 2x^2 is {6, 2, 0, 0}.
  std::vector<int32_t> product(coefficients_.size() + degree, 0);
  for (size_t i = 0; i < coefficients_.size(); ++i) {
    product[i] = field_->Multiply(coefficients_[i], c);
  }
  return PrimeFieldPolynomial(*field_, std::move(product));
}

}  // namespace barcode
