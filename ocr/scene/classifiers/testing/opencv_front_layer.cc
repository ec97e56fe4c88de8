/*
 * Builds an OpenCV dnn network from a specialised classifier's float weights and runs it on one
 * grey image at a time. The constructor splits the packed weights into blobs, chains the layers
 * and sizes the input for one fixed image size. Run fills that input from the pixels, runs the
 * network and reorders its output; Forward only repeats the pass, so it needs an earlier Run.
 */
#include "ocr/scene/classifiers/testing/opencv_front_layer.h"

#include <leptonica/allheaders.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace ocr {
namespace scene {
namespace testing {

struct OpenCvFrontLayer::Impl {
  cv::dnn::Net net;
  int kernels = 0;
  int projections = 0;
  int width = 0;
  int height = 0;
  cv::Mat input;
};

OpenCvFrontLayer::OpenCvFrontLayer(const SpecializedNetParams& nnp, const Pix* shape)
    : impl_(new Impl) {
  const int k = impl_->kernels = nnp.specialized_conv_kernels;
  const int p = impl_->projections = nnp.projection_conv_kernels;
  impl_->width = pixGetWidth(const_cast<Pix*>(shape));
  impl_->height = pixGetHeight(const_cast<Pix*>(shape));
  cv::dnn::LayerParams conv;
  conv.set("kernel_size", 3);
  conv.set("pad", 1);
  conv.set("num_output", k);
  conv.set("bias_term", true);
  int wshape[] = {k, 1, 3, 3};
  cv::Mat cw(4, wshape, CV_32F), cb(1, k, CV_32F);
  for (int i = 0; i < k; ++i) {
    // Each kernel is packed as nine weights and then its bias: kernel 2 has weights at 20 to 28
    // and its bias at 29.
    for (int j = 0; j < 9; ++j)
      cw.ptr<float>()[i * 9 + j] = nnp.specialized_conv_weights[i * 10 + j];
    cb.at<float>(0, i) = nnp.specialized_conv_weights[i * 10 + 9];
  }
  conv.blobs = {cw, cb};
  impl_->net.addLayerToPrev("conv0", "Convolution", conv);
  cv::dnn::LayerParams relu;
  impl_->net.addLayerToPrev("relu0", "ReLU", relu);
  cv::dnn::LayerParams pool;
  pool.set("pool", "max");
  pool.set("kernel_size", 3);
  pool.set("stride", 2);
  // Padding only after the image halves an even size: 24 rows give (24 + 1 - 3) / 2 + 1 = 12, the
  // h / 2 that Run expects.
  pool.set("pad_t", 0);
  pool.set("pad_l", 0);
  pool.set("pad_b", 1);
  pool.set("pad_r", 1);
  impl_->net.addLayerToPrev("pool0", "Pooling", pool);
  cv::dnn::LayerParams proj;
  proj.set("kernel_size", 1);
  proj.set("num_output", p);
  proj.set("bias_term", true);
  int pshape[] = {p, k, 1, 1};
  cv::Mat pw(4, pshape, CV_32F), pb(1, p, CV_32F);
  for (int i = 0; i < p; ++i) {
    // A packed row is k weights and the bias: with k = 8, row 1 starts at 9 and its bias is at 17.
    for (int j = 0; j < k; ++j)
      pw.ptr<float>()[i * k + j] = nnp.projection_conv_weights[i * (k + 1) + j];
    pb.at<float>(0, i) = nnp.projection_conv_weights[i * (k + 1) + k];
  }
  proj.blobs = {pw, pb};
  impl_->net.addLayerToPrev("proj0", "Convolution", proj);
  impl_->net.addLayerToPrev("relu1", "ReLU", relu);
  impl_->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  int ishape[] = {1, 1, impl_->height, impl_->width};
  impl_->input.create(4, ishape, CV_32F);
}

OpenCvFrontLayer::~OpenCvFrontLayer() = default;

void OpenCvFrontLayer::Forward() { impl_->net.forward(); }

std::vector<float> OpenCvFrontLayer::Run(const Pix* pix) {
  const int w = impl_->width;
  const int h = impl_->height;
  const int p = impl_->projections;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      l_uint32 v = 0;
      pixGetPixel(const_cast<Pix*>(pix), x, y, &v);
      impl_->input.ptr<float>()[y * w + x] = static_cast<float>(v) * (1.0f / 255.0f);
    }
  }
  impl_->net.setInput(impl_->input);
  cv::Mat out = impl_->net.forward();
  // NCHW to (row, column, kernel).
  std::vector<float> result(p * (h / 2) * (w / 2));
  if (out.dims != 4 || out.size[1] != p || out.size[2] != h / 2 || out.size[3] != w / 2) {
    return {};
  }
  for (int c = 0; c < p; ++c) {
    for (int r = 0; r < h / 2; ++r) {
      for (int x = 0; x < w / 2; ++x) {
        // For a 24 x 24 image and p = 4, kernel 3 at row 1, column 2 moves from (3 * 12 + 1) * 12
        // + 2 = 446 to (1 * 12 + 2) * 4 + 3 = 59.
        result[(r * (w / 2) + x) * p + c] = out.ptr<float>()[(c * (h / 2) + r) * (w / 2) + x];
      }
    }
  }
  return result;
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr
