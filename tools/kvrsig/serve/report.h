// report.h - the sinks' lines on stderr (where systemd's journal takes them):
// one whole line per call, so that lines of several threads never mix.
#ifndef KVRSIG_SERVE_REPORT_H
#define KVRSIG_SERVE_REPORT_H

#include <string_view>

namespace kvrsig_serve {

void ReportLine(std::string_view line);

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_REPORT_H
