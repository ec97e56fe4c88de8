// ZavAroredOraZozevi: the finish pipeline for Bayer raw frames, on the IPU
// through the twin kit, on the host function it shares with
// IpuFinishRawRgbHalide (ipu_finish_raw_rgb.h): the same arguments, so one
// function pointer type serves both.
//
// `raw_` holds four Bayer planes at half the output resolution (x stride 1,
// planes from 0): 0 red, 1 the green on the red rows, 2 the green on the
// blue rows, 3 blue; `bayer_pattern_` says where red sits in each 2 x 2 cell
// (cluster_arithmetic.md). `black_levels_`, `channel_gains_`,
// `shot_noise_factor_`, `var_read_noise_` and `gain_map_` carry four planes;
// the tables after cluster 0 are computed from the colours R, G, B (plane
// 0, the mean of planes 1 and 2, plane 3). `white_level_` is accepted and
// not used.
//
// Results as for IpuFinishRawRgbHalide: 0, the Halide error code of the
// first failed check (-31 for a `ca_radius_` other than 6, before any
// allocation), the raw HDR stage's non-zero result or the runtime's code;
// a call with a bounds-query buffer fills its shape and returns 0. The six
// clusters run as the programs "ZavAroredOraZozevi_cluster0" to "_cluster5"
// (cluster 0 the demosaic of bayer_clusters.h, clusters 1 to 5 those of
// finish_clusters.h under the Bayer names); `dithered` is left on the IPU,
// marked device-dirty, for the caller to copy back.
#ifndef PIPELINES_FINISH_RAW_BAYER_FINISH_RAW_H_
#define PIPELINES_FINISH_RAW_BAYER_FINISH_RAW_H_

#include "pipelines/finish_raw/finish_arguments.h"

extern "C" finish_raw::FinishEntry ZavAroredOraZozevi;

#endif  // PIPELINES_FINISH_RAW_BAYER_FINISH_RAW_H_
