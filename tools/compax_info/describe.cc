/*
 * Builds a one-line text description of a compiled-model class by making a fresh model through the
 * registry's factory and asking it for its shapes, sizes and quantisation. The list form runs the
 * same description over the registered class names and keeps their order.
 */
#include "tools/compax_info/describe.h"

#include <stdint.h>
#include <string.h>

#include <memory>

#include "base/stringprintf.h"
#include "ocr/scene/segmentation/compax_model_interface.h"
#include "ocr/scene/segmentation/internal/compax_model_base.h"

namespace compax_info {
namespace {

std::string Sizes(const ocr::scene::Dims<4>& d) {
  return StringPrintf("%d,%d,%d,%d", d.sizes[0], d.sizes[1], d.sizes[2], d.sizes[3]);
}

}  // namespace

std::string DescribeCompaxModel(const std::string& class_name) {
  using ocr::scene::CompaxModelInterface;
  // The unique_ptr owns the model the factory makes, so it lives for this call alone.
  std::unique_ptr<CompaxModelInterface> model(
      ocr::scene::CompaxModelRegistry::FindOrDie(class_name).factory->Run());
  ocr::scene::Dims<4> in, out;
  model->InputDims(&in);
  model->OutputDims(&out);
  // DataSize is reached through the base class; a model that does not derive from it is reported
  // with data 0.
  const auto* base = dynamic_cast<const ocr::scene::internal::CompaxModelBase*>(model.get());
  std::string line =
      StringPrintf("%s %s input %s output %s scratch %d data %u ", class_name.c_str(),
                   model->ModelName().c_str(), Sizes(in).c_str(), Sizes(out).c_str(),
                   model->ScratchSizePerBatchItem(), base != nullptr ? base->DataSize() : 0u);
  // Float models return here, before the output quantisation is asked for.
  if (!model->IsQuantized()) return line + "float";
  int32_t zero_point;
  float scale;
  model->OutputQuantization(&zero_point, &scale);
  uint32_t bits;
  // Copying the bytes gives the float's exact bit pattern without breaking aliasing rules; a scale
  // of 0.00390625 prints as 0x3b800000.
  memcpy(&bits, &scale, sizeof(bits));
  return line +
         StringPrintf("eight-bit zero_point %d scale %.8g (0x%08x)", zero_point, scale, bits);
}

std::vector<std::string> DescribeCompaxModels() {
  std::vector<std::string> lines;
  for (const std::string& name : ocr::scene::RegisteredCompaxModelClasses()) {
    lines.push_back(DescribeCompaxModel(name));
  }
  return lines;
}

}  // namespace compax_info
