// The subcommands of ocr_tool. Each takes the arguments after its name and
// returns the process exit status.
#ifndef TOOLS_OCR_TOOL_SUBCOMMANDS_H_
#define TOOLS_OCR_TOOL_SUBCOMMANDS_H_

struct Boxa;

namespace ocr_tool {

// langid TEXT: the languages of TEXT by the compiled-in model, most probable
// first, one "code probability" line each (those of at least 0.001).
// langid --line TEXT: the one code the OCR results carry for a line of TEXT
// ("und" when unsure).
int LangIdMain(int argc, char** argv);

// segment --segmenter=NAME [--settings=FILE] [--box=X,Y,W,H] [--draw=OUT.png]
// IMAGE: the breakpoints of a word segmenter on the image, one line each
// (position, confidence when set, "space" at word spaces).
int SegmentMain(int argc, char** argv);

// normalize TEXT: TEXT as the recognisers normalise it (NormalizeUtf8).
int NormalizeMain(int argc, char** argv);

// ascii TEXT: the ASCII rewrite of TEXT the junk filter judges, one
// character per code point ("?" for what the table lacks).
int AsciiMain(int argc, char** argv);

int ClassifyTextMain(int argc, char** argv);
// ocr_tool classify-chars --settings=FILE [--data_dir=DIR] IMAGE BOXES
int ClassifyCharsMain(int argc, char** argv);

// Appends the boxes of a file of "X Y W H" lines (commas also separate, '#'
// starts a comment) to `boxes`; false, naming the file and line after
// "ocr_tool <tool>: ", when one is not four integers with W, H > 0.
bool ReadBoxes(const char* tool, const char* path, Boxa* boxes);

}  // namespace ocr_tool

#endif  // TOOLS_OCR_TOOL_SUBCOMMANDS_H_
