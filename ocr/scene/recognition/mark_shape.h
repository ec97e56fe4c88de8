// The shape of a small mark, for telling apart two marks that the glyph
// classifier confuses.
#ifndef OCR_SCENE_RECOGNITION_MARK_SHAPE_H_
#define OCR_SCENE_RECOGNITION_MARK_SHAPE_H_

#include <leptonica/allheaders.h>

#include <cstdint>

namespace ocr {
namespace scene {

// A comma or a period by the ink of its segment, for where the classifier's
// two best choices are those two: a comma's tail reaches below the line's
// baseline by an eighth of the x-height and half its head's height or
// more, a period's foot no more than a twentieth of the x-height and a
// quarter of its height. The ink is what lies past the middle of the
// segment's grey range on the side away from its border's majority (the
// paper); the baseline and the x-height are the foot and the height of the
// line's band of rows of ink (the rows around the densest that hold at
// least a third of its ink). ',' or '.', or 0 when the ink does not tell.
// `pix` is the line's 8-bit image, `segment` the mark's segment in it.
int32_t CommaOrPeriodByShape(const Pix* pix, const Box* segment);

// A zero or an eight by the outer width of its ink's rows, for where the
// classifier's two best choices are those two (a zero with a dot or a slash
// inside looks like an eight to it): an eight narrows to a waist between its
// two loops, no wider than four fifths of the narrower loop, where a zero's
// middle rows are within a twelfth of its widest. '0' or '8', or 0 when the
// ink does not tell.
int32_t ZeroOrEightByShape(const Pix* pix, const Box* segment);

// A parenthesis by its outline, for where the classifier reads it as a
// bracket, an l or a one: a parenthesis's outer side bulges out at its
// middle, past both of its ends by a twelfth of its height (a pixel at
// least), and its inner side does not (a bracket's and a stem's sides are
// straight, an l's foot turns out). '(' or ')', or 0 when the ink is
// neither.
int32_t ParenthesisByShape(const Pix* pix, const Box* segment);

// A dotted i by its ink, for where the classifier reads it as a one or an
// l (a monospace i has a flag and a foot like a one): a row of paper
// crosses the whole segment between a dot and a stem, the dot no taller
// than a third of the ink and narrower than the stem's widest row, the stem
// at least half the ink's height. 'i', or 0 when the ink is not so parted.
int32_t DottedIByShape(const Pix* pix, const Box* segment);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_MARK_SHAPE_H_
