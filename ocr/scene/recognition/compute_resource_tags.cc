/*
 * Maps a compute resource kind to a bracketed tag and later finds that tag in a status message by
 * plain substring search, with one pair of constants serving both directions so that writer and
 * reader agree.
 */
#include "ocr/scene/recognition/compute_resource_tags.h"

namespace ocr {
namespace scene {
namespace {

constexpr char kMosaroTag[] = "[mosaro_quarn]";
constexpr char kCompaxTag[] = "[compax_model]";

}  // namespace

std::string ComputeResourceTag(int32_t kind) {
  switch (kind) {
    case COMPUTE_RESOURCE_IPU:
      return kMosaroTag;
    case COMPUTE_RESOURCE_COMPILED_MODEL:
      return kCompaxTag;
    default:
      return "";
  }
}

void SetQueryMetaResultsFromStatus(const util::Status& status, QueryMetaResults* meta) {
  if (meta == nullptr) return;
  meta->set_status_code(status.CanonicalCode());
  const std::string& message = status.message();
  if (status.ok()) {
    meta->clear_status_message();
  } else {
    meta->set_status_message(message.empty() ? std::string("error") : message);
  }
  // The checks go in this order whatever the order of the tags in the text.
  if (message.find(kMosaroTag) != std::string::npos) {
    // Nothing checks for an entry already there: a second failure with this tag on the same object
    // adds a second 1.
    meta->add_failed_compute_resources(COMPUTE_RESOURCE_IPU);
  }
  if (message.find(kCompaxTag) != std::string::npos) {
    meta->add_failed_compute_resources(COMPUTE_RESOURCE_COMPILED_MODEL);
  }
}

}  // namespace scene
}  // namespace ocr
