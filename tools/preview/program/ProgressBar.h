// The progress line on standard error while rays are traced: a bar for a trace, a note
// for the steps between, erased once the step is done so that the report that follows
// stands alone. Shown only when standard error is a terminal, so logs and pipes get
// nothing but the report.
#pragma once

#include <string>

#include "tools/preview/tracing/PlateTracer.h"

namespace preview {

class ProgressBar {
public:
    ProgressBar();  // enabled when standard error is a terminal
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // The tracer's progress callback drawing a bar after `label`; empty when disabled. It
    // refers to this bar, which must outlive the trace.
    Progress callback(std::string label);

    // Replaces the line by `text`.
    void note(const std::string& text);

    // Erases the line, if anything is shown.
    void clear();

private:
    bool enabled_;
    bool shown_ = false;
    int drawn_ = 0;  // the width of the line last drawn, for clear()
};

}  // namespace preview
