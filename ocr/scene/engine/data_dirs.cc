/*
 * Defines the flag whose default is the test data path.
 */
#include "ocr/scene/engine/data_dirs.h"

DEFINE_string(word_segmenter_data_dir, CALYRA_SEGMENTATION_TEST_DATA_DIR,
              "Directory of the OCR segmentation and recognition data files.");
