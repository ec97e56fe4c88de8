#include "ocr/scene/models/compax_handwriting_gatedcnn_wrapper.h"

namespace ocr {
namespace scene {
namespace {

constexpr internal::HwrConstants kConstants = {
    "compax_handwriting_gatedcnn",
    __FILE__,
    42434304,
    36660800,  // the input scale
    // Kernel rows, columns; stride; zero rows on top, zero columns on the
    // left; channels in, out; output rows, columns; ReLU6 (else no clamp);
    // filter and bias offsets. In run order.
    {
        {3, 3, 1, 1, 1, 4, 256, 20, 160, true, 0, 36864},              // stem
        {1, 1, 1, 0, 0, 256, 64, 20, 160, true, 30013760, 30079296},   // A branch 1
        {1, 1, 1, 0, 0, 256, 32, 20, 160, true, 30079552, 30112320},   // A branch 2, first
        {5, 5, 1, 2, 2, 32, 64, 20, 160, true, 30112448, 30317248},    // A branch 2, second
        {1, 1, 1, 0, 0, 256, 32, 20, 160, true, 30317504, 30350272},   // A branch 3, first
        {3, 3, 1, 1, 1, 32, 64, 20, 160, true, 30350400, 30424128},    // A branch 3, second
        {1, 1, 1, 0, 0, 256, 64, 20, 160, true, 30424384, 30489920},   // A branch 4, after the pool
        {1, 1, 1, 0, 0, 256, 256, 20, 160, true, 30490176, 30752320},  // A projection
        {3, 3, 2, 0, 0, 256, 256, 10, 80, true, 36660864, 39020160},   // reduction branch 1
        {1, 1, 1, 0, 0, 256, 256, 20, 160, true, 39021184,
         39283328},  // reduction branch 2, before the pool
        {1, 1, 1, 0, 0, 512, 128, 10, 80, true, 30753344, 31015488},  // B1 branch 1
        {1, 1, 1, 0, 0, 512, 64, 10, 80, true, 31016000, 31147072},   // B1 branch 2, first
        {5, 5, 1, 2, 2, 64, 128, 10, 80, true, 31147328, 31966528},   // B1 branch 2, second
        {1, 1, 1, 0, 0, 512, 64, 10, 80, true, 31967040, 32098112},   // B1 branch 3, first
        {3, 3, 1, 1, 1, 64, 128, 10, 80, true, 32098368, 32393280},   // B1 branch 3, second
        {1, 1, 1, 0, 0, 512, 128, 10, 80, true, 32393792, 32655936},  // B1 branch 4, after the pool
        {1, 1, 1, 0, 0, 512, 512, 10, 80, true, 32656448, 33705024},  // B1 projection
        {1, 1, 1, 0, 0, 512, 128, 10, 80, true, 33707072, 33969216},  // B2 branch 1
        {1, 1, 1, 0, 0, 512, 64, 10, 80, true, 33969728, 34100800},   // B2 branch 2, first
        {5, 5, 1, 2, 2, 64, 128, 10, 80, true, 34101056, 34920256},   // B2 branch 2, second
        {1, 1, 1, 0, 0, 512, 64, 10, 80, true, 34920768, 35051840},   // B2 branch 3, first
        {3, 3, 1, 1, 1, 64, 128, 10, 80, true, 35052096, 35347008},   // B2 branch 3, second
        {1, 1, 1, 0, 0, 512, 128, 10, 80, true, 35347520, 35609664},  // B2 branch 4, after the pool
        {1, 1, 1, 0, 0, 512, 512, 10, 80, true, 35610176, 36658752},  // B2 projection
        {1, 1, 1, 0, 0, 512, 128, 10, 80, true, 39284352, 39546496},  // collapse branch 1, first
        {5, 1, 1, 0, 0, 128, 128, 6, 80, true, 39547008, 39874688},   // collapse branch 1, second
        {1, 3, 1, 0, 1, 128, 128, 6, 80, true, 39875200, 40071808},   // collapse branch 1, third
        {6, 1, 1, 0, 0, 128, 256, 1, 80, true, 40072320, 40858752},   // collapse branch 1, fourth
        {1, 1, 1, 0, 0, 512, 128, 10, 80, true, 40859776, 41121920},  // collapse branch 2, first
        {10, 1, 1, 0, 0, 128, 256, 1, 80, true, 41122432, 42433152},  // collapse branch 2, second
        {1, 1, 1, 0, 0, 512, 384, 1, 80, true, 37888, 824320},        // sequence projection 1
        {1, 1, 1, 0, 0, 384, 256, 1, 80, true, 825856, 1219072},      // sequence projection 2
        {1, 1, 1, 0, 0, 256, 128, 1, 80, true, 1220096, 1351168},     // sequence projection 3
        {1, 1, 1, 0, 0, 128, 128, 1, 80, false, 1351680, 1417216},    // output projection 1
        {1, 1, 1, 0, 0, 128, 456, 1, 80, false, 1417728, 1651200},    // output projection 2
    },
    // Channels C, kernel width k; filter a, bias a first, filter b, bias b
    // first, bias a second, bias b second.
    {
        {384, 3, 1653056, 3422528, 3424064, 5193536, 5195072, 5196608},        // block 1
        {384, 3, 5198144, 6967616, 6969152, 8738624, 8740160, 8741696},        // block 2
        {384, 3, 8743232, 10512704, 10514240, 12283712, 12285248, 12286784},   // block 3
        {384, 3, 12288320, 14057792, 14059328, 15828800, 15830336, 15831872},  // block 4
        {256, 5, 15833408, 17144128, 17145152, 18455872, 18456896, 18457920},  // block 5
        {256, 5, 18458944, 19769664, 19770688, 21081408, 21082432, 21083456},  // block 6
        {256, 5, 21084480, 22395200, 22396224, 23706944, 23707968, 23708992},  // block 7
        {256, 5, 23710016, 25020736, 25021760, 26332480, 26333504, 26334528},  // block 8
        {128, 7, 26335552, 26794304, 26794816, 27253568, 27254080, 27254592},  // block 9
        {128, 7, 27255104, 27713856, 27714368, 28173120, 28173632, 28174144},  // block 10
        {128, 7, 28174656, 28633408, 28633920, 29092672, 29093184, 29093696},  // block 11
        {128, 7, 29094208, 29552960, 29553472, 30012224, 30012736, 30013248},  // block 12
    },
};
static_assert(kConstants.layers[internal::kHwrLayers - 1].bias + 4 * 456 <= 36660800 &&
                  kConstants.layers[29].bias + 4 * 256 <= 42434176,
              "the tensors must lie inside the data region");

}  // namespace

CompaxHwrConv::CompaxHwrConv() : HwrModel(kConstants) {}

}  // namespace scene
}  // namespace ocr
