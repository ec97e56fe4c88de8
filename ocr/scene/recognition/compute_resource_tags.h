// The tags that the co-processor and compiled-model paths put into the
// messages of the statuses they fail with, and the copy of a request's status
// into the QueryMetaResults that the caller receives: the tags found in the
// message become its list of failed compute resources.
#ifndef OCR_SCENE_RECOGNITION_COMPUTE_RESOURCE_TAGS_H_
#define OCR_SCENE_RECOGNITION_COMPUTE_RESOURCE_TAGS_H_

#include <stdint.h>

#include <string>

#include "ocr/scene/proto/image_portable.pb.h"
#include "util/status/status.h"

namespace ocr {
namespace scene {

// "[mosaro_quarn]" for 1 (the imaging co-processor path), "[compax_model]"
// for 2 (the compiled CPU model); an empty string for any other kind.
std::string ComputeResourceTag(int32_t kind);

// Sets the status code (0 for OK) and the message ("error" for a failure
// without one; cleared for OK), then appends 1 when the message holds the
// co-processor tag and 2 when it holds the compiled-model tag, in that order.
// Entries already present stay. Nothing happens for a null `meta`.
void SetQueryMetaResultsFromStatus(const util::Status& status, QueryMetaResults* meta);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_COMPUTE_RESOURCE_TAGS_H_
