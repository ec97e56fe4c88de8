// Window geometry of the windowed operators (pooling, convolutions): the
// normal form of a Local2DConnection and the output size and leading padding
// it gives an input.
#ifndef NN_WINDOW_GEOMETRY_H_
#define NN_WINDOW_GEOMETRY_H_

#include <stdint.h>

#include "nn/proto/operator_params.pb.h"

namespace norvane {
namespace tessel {

// `ksize` alone fills `kheight` and `kwidth`; equal `kheight` and `kwidth`
// without `ksize` fill `ksize`. `ksize` with only one of the two, or differing
// from either, is fatal.
void NormalizeLocal2DConnection(Local2DConnection* conn);

// Output height and width and top and left padding of a window over an input
// of in_height x in_width:
//   VALID     out = ceil((in - k + 1) / stride)
//   SAME      out = ceil(in / stride)
//             both with pad = ((out - 1) * stride + k - in) / 2, toward zero
//   EXPLICIT  pad = `pad`, out = (in - k + 2 * pad) / stride + 1
// Non-positive `kheight`, `kwidth` or `stride`, and results outside the 32-bit
// range, are fatal. Any other padding leaves the outputs unwritten.
void ComputeWindowGeometry(int32_t in_height, int32_t in_width, const Local2DConnection& conn,
                           int32_t* out_height, int32_t* out_width, int32_t* pad_top,
                           int32_t* pad_left);

}  // namespace tessel
}  // namespace norvane

#endif  // NN_WINDOW_GEOMETRY_H_
