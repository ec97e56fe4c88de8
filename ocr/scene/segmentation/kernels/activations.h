// The float logistic and tanh of the compiled models: rational
// approximations (odd polynomial over even polynomial, Horner in x*x) on a
// clamped argument. Written out here because the models were trained and
// measured with exactly these forms; library built-ins now compute them
// differently near the ends of the range.
#ifndef OCR_SCENE_SEGMENTATION_KERNELS_ACTIVATIONS_H_
#define OCR_SCENE_SEGMENTATION_KERNELS_ACTIVATIONS_H_

namespace ocr {
namespace scene {
namespace kernels {

// x clamped to [-18, 18]; p/q + 0.5 clamped to [0, 1]. Logistic(0) is 0.5.
float Logistic(float x);
// x clamped to [-9, 9]; p/q. Tanh(0) is 0.
float Tanh(float x);

}  // namespace kernels
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_KERNELS_ACTIVATIONS_H_
