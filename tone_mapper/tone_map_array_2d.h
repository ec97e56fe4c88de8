// A row-major rows x cols array of tile values with a table of row pointers.
#ifndef TONE_MAPPER_TONE_MAP_ARRAY_2D_H_
#define TONE_MAPPER_TONE_MAP_ARRAY_2D_H_

#include <stdint.h>

#include <memory>

namespace clipframe_tone_mapper {

// One tile's 256-bin histograms of Y, then U, then V.
struct HistogramCell {
  float bins[768];
};
static_assert(sizeof(HistogramCell) == 3072, "a histogram cell is 768 floats");

template <typename T>
class ToneMapArray2D {
 public:
  // The empty array: no rows, no storage.
  ToneMapArray2D() = default;

  // Allocates rows x cols elements, not cleared. rows x cols must fit the
  // address space (callers size arrays from a small tile grid).
  ToneMapArray2D(uint64_t rows, uint64_t cols)
      : rows_(rows),
        cols_(cols),
        size_(rows * cols),
        data_(new T[static_cast<size_t>(rows * cols)]),
        row_pointers_(new T*[static_cast<size_t>(rows)]) {
    for (uint64_t r = 0; r < rows_; ++r) row_pointers_[r] = data_.get() + r * cols_;
  }

  ToneMapArray2D(const ToneMapArray2D&) = delete;
  ToneMapArray2D& operator=(const ToneMapArray2D&) = delete;

  // Takes every field of `other` and leaves it empty.
  ToneMapArray2D(ToneMapArray2D&& other) noexcept { *this = std::move(other); }
  ToneMapArray2D& operator=(ToneMapArray2D&& other) noexcept {
    if (this != &other) {
      rows_ = other.rows_;
      cols_ = other.cols_;
      size_ = other.size_;
      data_ = std::move(other.data_);
      row_pointers_ = std::move(other.row_pointers_);
      other.rows_ = other.cols_ = other.size_ = 0;
    }
    return *this;
  }

  uint64_t rows() const { return rows_; }
  uint64_t cols() const { return cols_; }
  uint64_t size() const { return size_; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

  // Row r (r < rows()).
  T* operator[](uint64_t r) { return row_pointers_[r]; }
  const T* operator[](uint64_t r) const { return row_pointers_[r]; }

 private:
  uint64_t rows_ = 0;
  uint64_t cols_ = 0;
  uint64_t size_ = 0;
  std::unique_ptr<T[]> data_;
  std::unique_ptr<T*[]> row_pointers_;
};

}  // namespace clipframe_tone_mapper

#endif  // TONE_MAPPER_TONE_MAP_ARRAY_2D_H_
