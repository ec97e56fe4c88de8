// The recognizer's single entry below the JNI layer: binarise a grey image
// up to three times (and once more, cleaned of specks, when nothing was
// read), run the readers the request selects, merge and order their hits,
// and turn each into a result with parsed content and corners.
#ifndef BARCODE_RECOGNIZER_H_
#define BARCODE_RECOGNIZER_H_

#include <vector>

#include "barcode/barcode_image.h"
#include "barcode/barcode_result.h"
#include "barcode/run_length_image.h"
#include "barcode/string_factory.h"

namespace barcode {

// The readers RunReaders calls, one per symbology group. Each appends its
// hits to the list it is given. The defaults are the real readers; tests
// swap in recorders to see which readers run on which binarisation.
struct ReaderSet {
  void (*one_d)(const RunLengthImage&, const RecognitionOptions&, std::vector<BarcodeCandidate>*);
  void (*qr)(const RunLengthImage&, StringFactory*, std::vector<BarcodeCandidate>*);
  void (*square4000)(const RunLengthImage&, std::vector<BarcodeCandidate>*);
  void (*data_matrix)(const RunLengthImage&, const BarcodeImage&, const RecognitionOptions&,
                      std::vector<BarcodeCandidate>*);
  void (*aztec)(const RunLengthImage&, const RecognitionOptions&, std::vector<BarcodeCandidate>*);
  void (*square8000)(const RunLengthImage&, std::vector<BarcodeCandidate>*);
  void (*pdf417)(const RunLengthImage&, const BarcodeImage&, StringFactory*,
                 std::vector<BarcodeCandidate>*);
};

// The real readers.
const ReaderSet& DefaultReaders();

// Appends one result per barcode found in `image` to `results`, QR Codes
// first, then by distance of their centre from the image centre. `format`,
// `rawValue`, the parsed content and four corner points are set. Formats
// come from options.barcode_formats (0 = every standard format; the
// in-house symbologies only by their own bit); text is converted through
// options.string_factory (may be null). The image's pixels must cover
// height rows of `stride` bytes; an image without pixels, with a size
// below 1 or a stride below its width yields nothing. Nothing is owned or
// kept; reports no errors.
void RecognizeBarcodes(const BarcodeImage& image, const RecognitionOptions& options,
                       std::vector<BarcodeResult>* results,
                       const ReaderSet& readers = DefaultReaders());

// Runs the readers that options.barcode_formats selects on one binarised
// image (1D rows and columns, QR, 0x4000, DataMatrix, Aztec, 0x8000,
// PDF417 rows and columns, in this order), adding their hits to
// `candidates`. Column hits are read with `image->transposed` set, which is
// cleared again before the next reader, and their points are swapped back
// to image (x, y). `grey` is the image `image` was binarised from.
void RunReaders(RunLengthImage* image, const BarcodeImage& grey, const RecognitionOptions& options,
                std::vector<BarcodeCandidate>* candidates,
                const ReaderSet& readers = DefaultReaders());

}  // namespace barcode

#endif  // BARCODE_RECOGNIZER_H_
