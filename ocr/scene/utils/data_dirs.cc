/*
 * Defines the shared directory settings: two flags whose defaults come from build macros, and two
 * strings that start empty.
 */
#include "ocr/scene/utils/data_dirs.h"

DEFINE_string(word_segmenter_data_dir, CALYRA_OCR_WORD_SEGMENTER_DATA_DIR,
              "Directory of the recognition and segmentation data.");
DEFINE_string(text_detector_data_dir, CALYRA_OCR_TEXT_DETECTOR_DATA_DIR,
              "Directory of the text detection data.");

std::string& assist_data_dir = *new std::string;
std::string& detector_model_directory = *new std::string;
