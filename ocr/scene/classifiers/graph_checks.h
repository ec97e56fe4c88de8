// Checks of a classifier's compute graph made before it is built. The graph
// comes from a model file; the inference library stops the process on a
// graph whose tensors or sizes do not fit, so each loader asks these first.
#ifndef OCR_SCENE_CLASSIFIERS_GRAPH_CHECKS_H_
#define OCR_SCENE_CLASSIFIERS_GRAPH_CHECKS_H_

#include <cstdint>
#include <string>

#include "nn/proto/model.pb.h"

namespace ocr {
namespace scene {

// A compute graph is sound when every tensor is defined once, every operator
// reads only tensors defined before it, its outputs exist, it has at least
// one input, operator and output, and the parameters it declares are
// embedded exactly once each. False with `*error` otherwise.
bool CheckComputeGraph(const norvane::tessel::ComputeGraphProto& graph, std::string* error);

// The number of classes a classifier graph scores: the width of its first
// output, followed back through operators that keep their input's width and
// DepthwiseMax pools to the Gemm that makes it (its output shape, or its
// weight tensor's batch). -1 when the graph's output is made otherwise.
int64_t GraphOutputWidth(const norvane::tessel::ComputeGraphProto& graph);

// Follows one `height` x `width` grey sample through the graph as its
// operators would size their outputs, and refuses the first operator whose
// inputs it would stop on: weights that do not fit their input, per-channel
// values fewer than the channels, a reshape to another size, a pool that
// does not divide the depth. Only the operators an image classifier is made
// of are followed; any other is refused, since its sizes cannot be vouched
// for. False with `*why` naming the operator otherwise.
bool CheckImageClassifierShapes(const norvane::tessel::ComputeGraphProto& graph, int64_t height,
                                int64_t width, std::string* why);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_CLASSIFIERS_GRAPH_CHECKS_H_
