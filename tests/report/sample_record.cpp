// Writes the sample record behind the README's picture of a report.
//
//     tarvelo_sample_record [--diagnosed] FILE
//
// With --diagnosed, the record of the same day by a monitor that tells where
// outages were.

#include "scripted_record.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool diagnosed = argc == 3 && std::strcmp(argv[1], "--diagnosed") == 0;
    if (argc != 2 && !diagnosed) {
        std::fprintf(stderr, "usage: tarvelo_sample_record [--diagnosed] FILE\n");
        return 2;
    }
    const char* const path = argv[argc - 1];
    if (!tarvelo::test::WriteRecordFile(diagnosed ? tarvelo::test::DiagnosedSampleScript()
                                                  : tarvelo::test::SampleScript(),
                                        path)) {
        std::fprintf(stderr, "tarvelo_sample_record: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
