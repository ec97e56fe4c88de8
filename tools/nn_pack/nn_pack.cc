// Moves the embedded parameters of a model into a tensor pack:
//
//   nn_pack --model IN.pb --pack OUT.pack --output OUT.pb
//
// OUT.pb is the model with its parameters in OUT.pack (the pack path is
// written into the model as given). Errors go to standard error with exit
// status 1.
#include <stdio.h>

#include <string>

#include "base/commandlineflags.h"
#include "base/init.h"
#include "nn/proto/model.pb.h"
#include "nn/toolkit/model_builder.h"
#include "util/files/file.h"

DEFINE_string(model, "", "serialised ComputeGraphProto with embedded parameters");
DEFINE_string(pack, "", "tensor pack to write");
DEFINE_string(output, "", "where the model that uses the pack is written");

int main(int argc, char** argv) {
  base::init_settings::quiet = true;
  base::InitCalyraWithUsage("usage: nn_pack --model IN --pack OUT.pack --output OUT", &argc, &argv,
                            true);
  if (FLAGS_model.empty() || FLAGS_pack.empty() || FLAGS_output.empty()) {
    fprintf(stderr, "nn_pack: --model, --pack and --output are required\n");
    return 1;
  }
  std::string bytes;
  util::Status status = file::GetContents(FLAGS_model, &bytes, file::Defaults());
  norvane::tessel::ComputeGraphProto model;
  if (status.ok() && !model.ParseFromString(bytes)) {
    status = util::Status(util::error::INVALID_ARGUMENT, "not a compute graph message");
  }
  if (status.ok()) status = norvane::tessel::ConvertToTensorPack(FLAGS_pack, &model);
  if (status.ok())
    status = file::SetContents(FLAGS_output, model.SerializeAsString(), file::Defaults());
  if (!status.ok()) {
    fprintf(stderr, "nn_pack: %s\n", status.ToString().c_str());
    return 1;
  }
  return 0;
}
