// The catalogue's table of nominal and measured widths and ray fractions, in three formats.
#pragma once

#include <string>
#include <vector>

#include "tools/preview/program/report/Report.h"

namespace preview {

enum class TableFormat {
    kText,
    kCsv,
    kMarkdown
};

// The level each row's verdict is held to: the table's verdicts are judged together, so
// that a correct library fails any of them with a chance of kVerdictLevel.
double tableVerdictLevel(const std::vector<Measurement>& rows);

// The table of nominal and measured widths and ray fractions.
std::string formatTable(const std::vector<Measurement>& rows, TableFormat format);

// The catalogue's table as printed: plain text names the library and its parameters
// first; CSV and Markdown stay bare tables, ready to paste.
std::string catalogueReport(const LibraryDescription& library, const std::vector<Measurement>& rows,
                            TableFormat format);

}  // namespace preview
