// Every binary that parses models must have the parameter extensions
// registered before its first parse. Their registration lives in the
// generated code of the schemas; naming the extensions here keeps that code
// linked in wherever the inference library is.
#include "nn/proto/model.pb.h"
#include "nn/proto/operator_params.pb.h"

namespace norvane {
namespace tessel {
namespace {

const int kParameterExtensionNumbers[] = {
    OutputShapeParam::ext.number(),
    ConcatParam::ext.number(),
    DepthConcatParam::ext.number(),
    DepthSplitParam::ext.number(),
    Local2DConnection::ext.number(),
    LocalRespNormParam::ext.number(),
    SoftmaxActivationParam::ext.number(),
    DepthwiseMaxParam::ext.number(),
    GemmParam::ext.number(),
    LSTMParam::ext.number(),
    InterpParam::ext.number(),
    BatchNormalizationParam::ext.number(),
    DepthwiseConvParam::ext.number(),
    ComputeGraphMyriad2Param::ext.number(),
};

}  // namespace

int ParameterExtensionCount() {
  return static_cast<int>(sizeof(kParameterExtensionNumbers) / sizeof(int));
}

}  // namespace tessel
}  // namespace norvane
