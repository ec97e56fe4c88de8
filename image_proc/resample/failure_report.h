// The one failure report of the image libraries: an ERROR line with tag
// "libTavik" on the Android log ("[file:line]: function: message"), the same
// message as "ERROR: function: message" on standard output, then a flush.
#ifndef IMAGE_PROC_RESAMPLE_FAILURE_REPORT_H_
#define IMAGE_PROC_RESAMPLE_FAILURE_REPORT_H_

namespace tavik {

// `file` may be a full path: only the part after the last '/' is printed.
// `format` is a printf format for the message; its arguments follow.
void ReportFailure(const char* file, unsigned line, const char* function, const char* format,
                   ...) __attribute__((format(printf, 4, 5)));

}  // namespace tavik

#endif  // IMAGE_PROC_RESAMPLE_FAILURE_REPORT_H_
